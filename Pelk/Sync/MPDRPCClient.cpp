#include "Pelk/Sync/MPDRPCClient.h"

#include <system_error>

#include "Pelk/Sync/MPDConfigManager.h"

namespace pelk {

// Placeholder bodies: the status client's work lands with its own change.
MPDRPCClient::MPDRPCClient() : log_("com.pelk.desktop", "MPDRPCClient") {}

core::awaitable<std::optional<nlohmann::json>> MPDRPCClient::callJSON(std::string, std::optional<nlohmann::json>) {
  co_return std::nullopt;
}

std::vector<char> MPDRPCClient::roundTrip(const std::string&, const std::vector<char>&) {
  throw std::system_error(ECONNREFUSED, std::generic_category());
}

void MPDRPCClient::sendAll(const char*, std::size_t, int) {}

std::string MPDRPCClient::socketPath() { return (MPDConfigManager::folder() / ".mpd.sock").string(); }

void MPDRPCClient::logDecodingFailure(const std::string& method, const std::string& description) const {
  log_.debug("RPC %s failed: %s", method, description);
}

}  // namespace pelk
