#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace pelk::fakes::probe {

struct TestReply {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::optional<std::string> header(const std::string& name) const;
  nlohmann::json json() const { return nlohmann::json::parse(body); }
};

// One blocking HTTP/1.1 request to 127.0.0.1:port (a fresh connection each time); throws
// boost::system::system_error when the connection fails or closes without a reply. Waits at most
// 60 seconds for the reply, so a broken fake fails the test instead of hanging it.
// "Content-Length" goes with any body and with every POST, PUT and PATCH ("0" without a body),
// unless `giveLength` is false.
TestReply httpRequest(std::uint16_t port, const std::string& method, const std::string& target,
                      const std::vector<std::pair<std::string, std::string>>& headers = {},
                      const std::string& body = {}, bool giveLength = true);

inline std::vector<std::pair<std::string, std::string>> bearer(const std::string& token) {
  return {{"Authorization", "Bearer " + token}};
}

}  // namespace pelk::fakes::probe
