/*
 * Keeps the fake server's presence as a map from topic to entries in tracking order, and turns
 * entries into state and diff JSON. track and untrack both go through remove, which takes the
 * connection's entries out of the topic; those removed entries become the diff's leaves. track
 * then appends one fresh entry with a new phx_ref as the join. untrackAll applies untrack topic by
 * topic, and state only reads. The counter behind phx_ref only grows, so one registry never hands
 * out the same ref twice.
 */
#include "Tests/Fakes/ChannelPresenceRegistry.h"

#include <algorithm>

namespace pelk::fakes::detail {

using nlohmann::json;

// Groups entries by key, so several connections sharing one key give several metas under it, in
// entry order; no entries give an empty object.
json ChannelPresenceRegistry::stateOf(const std::vector<Entry>& entries) {
  json state = json::object();
  for (const auto& entry : entries) {
    if (!state.contains(entry.key)) state[entry.key] = {{"metas", json::array()}};
    state[entry.key]["metas"].push_back(entry.meta);
  }
  return state;
}

json ChannelPresenceRegistry::diff(const std::vector<Entry>& joins, const std::vector<Entry>& leaves) {
  return json{{"joins", stateOf(joins)}, {"leaves", stateOf(leaves)}};
}

std::vector<ChannelPresenceRegistry::Entry> ChannelPresenceRegistry::remove(const std::string& topic,
                                                                            ConnectionID connection) {
  std::vector<Entry> removed;
  auto found = topics_.find(topic);
  if (found == topics_.end()) return removed;
  auto& entries = found->second;
  // stable_partition keeps the other connections' entries ahead of the split in their tracking
  // order and puts this connection's at the tail, which is then moved out and erased.
  auto split = std::stable_partition(entries.begin(), entries.end(),
                                     [&](const Entry& entry) { return entry.connection != connection; });
  removed.assign(std::make_move_iterator(split), std::make_move_iterator(entries.end()));
  entries.erase(split, entries.end());
  // A topic whose last entry left is dropped, so state answers an empty object for it and
  // untrackAll no longer visits it.
  if (entries.empty()) topics_.erase(found);
  return removed;
}

json ChannelPresenceRegistry::track(const std::string& topic, ConnectionID connection, const std::string& key,
                                    json meta) {
  auto leaves = remove(topic, connection);
  // A non-object meta is replaced by an empty object so phx_ref can be set on it; a meta of 5 on
  // the first track becomes {"phx_ref": "presence-1"}.
  if (!meta.is_object()) meta = json::object();
  meta["phx_ref"] = "presence-" + std::to_string(nextRef_++);
  Entry entry{connection, key, std::move(meta)};
  topics_[topic].push_back(entry);
  // The leaves are the connection's earlier entries on the topic, so tracking again yields a diff
  // with both joins and leaves.
  return diff({entry}, leaves);
}

std::optional<json> ChannelPresenceRegistry::untrack(const std::string& topic, ConnectionID connection) {
  auto leaves = remove(topic, connection);
  if (leaves.empty()) return std::nullopt;
  return diff({}, leaves);
}

std::vector<std::pair<std::string, json>> ChannelPresenceRegistry::untrackAll(ConnectionID connection) {
  // Topic names are copied first because untrack may erase a topic from topics_, which would
  // invalidate an iterator into it.
  std::vector<std::string> topics;
  for (const auto& [topic, entries] : topics_) topics.push_back(topic);
  std::vector<std::pair<std::string, json>> diffs;
  for (const auto& topic : topics) {
    if (auto left = untrack(topic, connection)) diffs.emplace_back(topic, std::move(*left));
  }
  return diffs;
}

json ChannelPresenceRegistry::state(const std::string& topic) const {
  auto found = topics_.find(topic);
  return found == topics_.end() ? json::object() : stateOf(found->second);
}

}  // namespace pelk::fakes::detail
