#include "Pelk/Sync/MPDConfigManager.h"

#include "Platform/Core/Paths.h"

namespace pelk {

// Placeholder bodies: the configuration store's work lands with its own change.
MPDConfigManager::MPDConfigManager() : log_("com.pelk.desktop", "MPDConfigManager") {}

std::filesystem::path MPDConfigManager::folder() { return core::Paths::home() / "Pelk"; }
std::filesystem::path MPDConfigManager::configFile() { return folder() / ".config.toml"; }

void MPDConfigManager::syncAllProjects(const nlohmann::json&) {}
void MPDConfigManager::projectListChanged(const nlohmann::json&) {}
void MPDConfigManager::setProjectEnabled(const std::string&, const std::string&, bool) {}
void MPDConfigManager::clearConfig() {}
void MPDConfigManager::loadConfig() {}
std::vector<TeamEntry> MPDConfigManager::sortedTeams() const { return {}; }
void MPDConfigManager::writeConfig() {}
std::string MPDConfigManager::serializeConfig() const { return {}; }
MPDConfigManager::TeamMap MPDConfigManager::parseConfig(std::string_view) { return {}; }

}  // namespace pelk
