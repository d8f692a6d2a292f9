#include "Pelk/Sync/MPDServiceManager.h"

#include "Pelk/Sync/MPDConfigManager.h"
#include "Platform/Core/Paths.h"

namespace pelk {

// Placeholder bodies: the launch agent's work lands with its own change. Until then the daemon
// counts as not running and nothing is installed.
MPDServiceManager::MPDServiceManager(Collaborators collaborators)
    : log_("com.pelk.desktop", "MPDServiceManager"), collaborators_(std::move(collaborators)) {}

std::optional<std::filesystem::path> MPDServiceManager::bundledBinaryURL() const { return std::nullopt; }
std::filesystem::path MPDServiceManager::plistURL() const {
  return core::Paths::configHome() / "pelk-desktop" / "LaunchAgents" / (std::string(label) + ".plist");
}
std::filesystem::path MPDServiceManager::launchctlPath() const { return collaborators_.helpersFolder / "launchctl"; }
std::string MPDServiceManager::logURL() const { return (MPDConfigManager::folder() / ".service.log").string(); }

core::awaitable<void> MPDServiceManager::installAndStart() { co_return; }
core::awaitable<void> MPDServiceManager::uninstall() { co_return; }
core::awaitable<void> MPDServiceManager::validatePlist() { co_return; }
void MPDServiceManager::writePlist(const std::string&) {}
core::awaitable<void> MPDServiceManager::loadAgent() { co_return; }
core::awaitable<void> MPDServiceManager::unloadAgent() { co_return; }
core::awaitable<MPDServiceManager::LaunchctlResult> MPDServiceManager::runLaunchctl(std::vector<std::string>) {
  co_return LaunchctlResult{};
}
core::awaitable<void> MPDServiceManager::verifyRunning() { co_return; }
bool MPDServiceManager::isRunning() const { return false; }

}  // namespace pelk
