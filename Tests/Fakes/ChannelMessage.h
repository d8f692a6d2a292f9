#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace pelk::fakes {

// One channel-protocol message as the fake channel server sees it, whatever its wire form.
struct ChannelMessage {
  std::optional<std::string> joinRef;
  std::optional<std::string> ref;
  std::string topic;
  std::string event;
  nlohmann::json payload = nlohmann::json::object();

  bool operator==(const ChannelMessage&) const = default;
};

}  // namespace pelk::fakes
