#include "Pelk/Workspace/BridgeManager.h"

namespace pelk {

std::shared_ptr<BridgeManager> BridgeManager::shared() {
  static const auto instance = std::make_shared<BridgeManager>();
  return instance;
}

BridgeManager::BridgeManager() : log_("com.pelk.desktop", "BridgeManager") {}

void BridgeManager::setWebView(const std::shared_ptr<BridgeWebView>& view) { webView_ = view; }

void BridgeManager::send(const std::string& type, std::optional<nlohmann::json> payload) {
  pendingMessages_.push_back({type, std::move(payload)});
}

void BridgeManager::flushPendingMessages() {}

void BridgeManager::discardPendingMessages() { pendingMessages_.clear(); }

void BridgeManager::sendAuthToken(const std::string& token) { send("authToken", nlohmann::json{{"token", token}}); }

void BridgeManager::handleBridgeReady() {}
void BridgeManager::handleDocumentsChanged(const std::optional<nlohmann::json>&) {}
void BridgeManager::handleSessionStateChanged(const std::optional<nlohmann::json>&) {}
void BridgeManager::setActiveOrg(const std::optional<nlohmann::json>&) {}
void BridgeManager::handleSyncAllProjects(const std::optional<nlohmann::json>&) {}
void BridgeManager::handleProjectListChanged(const std::optional<nlohmann::json>&) {}
void BridgeManager::persistActiveOrg(const std::optional<std::string>&, const std::optional<std::string>&) {}
void BridgeManager::showNotification(std::optional<std::string>, std::string, std::string) {}

std::optional<std::string> BridgeManager::script(const std::string&, const std::optional<nlohmann::json>&) {
  return std::nullopt;
}

bool BridgeManager::showsWebApplication(const BridgeWebView&) const { return true; }

}  // namespace pelk
