#include "Pelk/Account/PelkAPIClient.h"

namespace pelk {

std::shared_ptr<PelkAPIClient> PelkAPIClient::shared() {
  static const auto instance = std::make_shared<PelkAPIClient>();
  return instance;
}

PelkAPIClient::PelkAPIClient() : log_("com.pelk.desktop", "PelkAPIClient") {}

PelkAPIClient::PelkAPIClient(std::shared_ptr<NetworkLogger> networkLogger)
    : log_("com.pelk.desktop", "PelkAPIClient"), networkLogger_(std::move(networkLogger)) {}

std::optional<std::string> PelkAPIClient::serializeBody(const std::optional<nlohmann::json::object_t>& body) const {
  if (!body) return std::nullopt;
  try {
    return nlohmann::json(*body).dump();
  } catch (...) {
    const auto error = std::current_exception();
    log_.error("Failed to serialize request body: %s", describeError(error));
    throw APIError::decodingError(error);
  }
}

core::awaitable<std::string> PelkAPIClient::perform(std::string, std::string, std::optional<std::string>, bool) {
  throw APIError::unauthorized();
  co_return std::string();
}

APIError PelkAPIClient::decodingFailed(const std::string& method, const std::string& path, const std::string&,
                                       std::exception_ptr error) const {
  log_.error("Decoding error for %s %s: %s", method, path, describeError(error));
  return APIError::decodingError(std::move(error));
}

}  // namespace pelk
