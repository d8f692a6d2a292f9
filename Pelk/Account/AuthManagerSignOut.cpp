// Sign-out, backend change and the clearing of the web view's sign-in data.
#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "Pelk/Account/AuthManager.h"
#include "Pelk/Core/AppConfiguration.h"
#include "Pelk/Core/BackendTarget.h"
#include "Pelk/Core/KeychainService.h"
#include "Pelk/LiveUpdates/RealtimeManager.h"
#include "Pelk/Sync/MPDConfigManager.h"
#include "Pelk/Sync/MPDServiceManager.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/SettingsStore.h"
#include "Platform/Core/URL.h"
#include "Platform/Desktop/WebDataStore.h"

namespace pelk {
namespace {

// The hosts of the service and of its sign-in provider, besides the current backend's own. They
// are deployment data, like the web origins in AppConfiguration.
constexpr const char* loopbackName = "localhost";
constexpr const char* loopbackAddress = "127.0.0.1";
constexpr const char* signInProviderProductionHost = "clerk.pelk.dev";
constexpr const char* signInProviderDevelopmentHost = "clerk.dev.pelk.dev";

std::string lowercased(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) { return std::tolower(c); });
  return result;
}

// The lower-case host of an absolute address, or nothing when it has none.
std::optional<std::string> hostOf(const std::string& url) {
  const auto parsed = core::URL::parse(url);
  if (!parsed || parsed->host().empty()) return std::nullopt;
  return lowercased(parsed->host());
}

constexpr desktop::WebDataStore::DataTypes clearedDataTypes =
    desktop::WebDataStore::cookies | desktop::WebDataStore::localStorage | desktop::WebDataStore::sessionStorage |
    desktop::WebDataStore::indexedDBDatabases | desktop::WebDataStore::diskCache | desktop::WebDataStore::memoryCache;

}  // namespace

void AuthManager::deleteKeychainItems() {
  for (const auto* key : {&tokenKey, &refreshTokenKey, &emailKey, &displayNameKey, &refreshExpiresAtKey}) {
    keychain_->remove(*key);
  }
}

void AuthManager::endSession(AuthState newState) {
  if (scheduledRefreshTask_) {
    scheduledRefreshTask_->cancel();
    scheduledRefreshTask_.reset();
  }
  // Whatever is still in flight (a refresh, a sign-in) belongs to the session ending here.
  ++sessionGeneration_;
  deleteKeychainItems();
  userEmail = std::nullopt;
  userDisplayName = std::nullopt;
  authState = newState;
  bridge_->setActiveOrg(std::nullopt);
  // Messages queued for the old session (its token above all) must not reach the next page.
  bridge_->discardPendingMessages();
}

void AuthManager::signOut() {
  PELK_ASSERT_MAIN();
  if (configuration_->backendTarget() == BackendTarget::local) {
    settings_->set(suppressDevCLIImportKey, true);
  }
  endSession(AuthState::signedOut);
  core::spawn(core::mainExecutor(), [services = syncService_]() -> core::awaitable<void> {
    co_await services->uninstall();
  });
  syncConfiguration_->clearConfig();
  deleteCLIAuthFile();
  core::spawn(core::mainExecutor(), [realtime = realtime_]() -> core::awaitable<void> {
    co_await realtime->disconnect();
  });
  core::spawn(core::mainExecutor(), [self = shared_from_this()]() -> core::awaitable<void> {
    co_await self->clearDesktopWebAuthState();
  });
  log_.info("User signed out");
}

core::awaitable<void> AuthManager::handleBackendChange() {
  auto self = shared_from_this();
  if (!core::MainExecutor::isCurrent()) {
    // Named: g++ 12 destroys a closure built inside a co_await expression twice.
    auto onMain = [self] { return self->handleBackendChange(); };
    co_return co_await core::runOn(core::mainExecutor(), std::move(onMain));
  }
  const std::string target = configuration_->targetDescription();
  log_.info("Backend changed to: %s", target);
  endSession(AuthState::unknown);
  const auto services = syncService_;
  co_await services->uninstall();
  syncConfiguration_->clearConfig();
  deleteCLIAuthFile();
  const auto realtime = realtime_;
  co_await realtime->disconnect();
  co_await clearDesktopWebAuthState();
  co_await checkStoredSession();
}

std::set<std::string> AuthManager::authHosts() const {
  std::set<std::string> hosts{loopbackName, loopbackAddress, signInProviderProductionHost,
                              signInProviderDevelopmentHost};
  for (const char* origin : {AppConfiguration::productionWebURL, AppConfiguration::developmentWebURL}) {
    if (auto host = hostOf(origin)) hosts.insert(*host);
  }
  if (auto host = hostOf(configuration_->webAppURL())) hosts.insert(*host);
  return hosts;
}

bool AuthManager::domainMatches(std::string_view host, const std::set<std::string>& hosts) {
  std::string normalized = lowercased(host);
  const auto first = normalized.find_first_not_of('.');
  if (first == std::string::npos) {
    normalized.clear();
  } else {
    normalized = normalized.substr(first, normalized.find_last_not_of('.') - first + 1);
  }
  return std::any_of(hosts.begin(), hosts.end(), [&](const std::string& entry) {
    return normalized == entry ||
           (normalized.size() > entry.size() && normalized.ends_with(entry) &&
            normalized[normalized.size() - entry.size() - 1] == '.');
  });
}

core::awaitable<void> AuthManager::clearDesktopWebAuthState() {
  auto self = shared_from_this();
  if (!core::MainExecutor::isCurrent()) {
    // Named: g++ 12 destroys a closure built inside a co_await expression twice.
    auto onMain = [self] { return self->clearDesktopWebAuthState(); };
    co_return co_await core::runOn(core::mainExecutor(), std::move(onMain));
  }
  const auto store = webDataStore_;
  const auto hosts = authHosts();

  const auto cookies = co_await store->allCookies();
  for (const auto& cookie : cookies) {
    if (domainMatches(cookie.domain, hosts)) co_await store->deleteCookie(cookie);
  }

  const auto records = co_await store->fetchDataRecords(clearedDataTypes);
  std::vector<desktop::WebDataStore::Record> kept;
  for (const auto& record : records) {
    if (domainMatches(record.displayName, hosts)) kept.push_back(record);
  }
  if (!kept.empty()) co_await store->removeData(clearedDataTypes, kept);

  std::string joined;
  for (const auto& host : hosts) {  // a std::set is already in ascending order
    if (!joined.empty()) joined += ", ";
    joined += host;
  }
  log_.info("Cleared desktop web auth state for hosts: %s", joined);
}

}  // namespace pelk
