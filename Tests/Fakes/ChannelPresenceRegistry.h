#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pelk::fakes::detail {

// Who is present on each topic of the fake channel server, as its connections tracked themselves:
// one meta per connection and topic, under the connection's presence key, each with a "phx_ref"
// of its own. Answers are in the service's shapes: a state is key -> {"metas": [...]}, a diff is
// {"joins": state, "leaves": state}.
//
// Thread-safety: none; the server's state holds it under its mutex.
class ChannelPresenceRegistry {
 public:
  using ConnectionID = std::uint64_t;

  // Tracks the connection under `key` with `meta` (its earlier meta on the topic leaves); the diff.
  nlohmann::json track(const std::string& topic, ConnectionID connection, const std::string& key, nlohmann::json meta);
  // The diff, or absent when the connection was not tracked on the topic.
  std::optional<nlohmann::json> untrack(const std::string& topic, ConnectionID connection);
  // Every topic the connection was tracked on, with its diff.
  std::vector<std::pair<std::string, nlohmann::json>> untrackAll(ConnectionID connection);
  nlohmann::json state(const std::string& topic) const;

 private:
  struct Entry {
    ConnectionID connection;
    std::string key;
    nlohmann::json meta;
  };
  static nlohmann::json diff(const std::vector<Entry>& joins, const std::vector<Entry>& leaves);
  static nlohmann::json stateOf(const std::vector<Entry>& entries);
  std::vector<Entry> remove(const std::string& topic, ConnectionID connection);

  std::map<std::string, std::vector<Entry>> topics_;  // entries in the order tracked
  std::uint64_t nextRef_ = 1;
};

}  // namespace pelk::fakes::detail
