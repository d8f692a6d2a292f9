#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Sources/Helpers/AnyJSON.h"

namespace pelk::realtime {

// One client present on a channel: the server's reference for it and what it tracked.
// A plain value; equality and hashing over both fields.
struct PresenceV2 {
  // The server's "phx_ref".
  std::string ref;
  // The tracked object, without "phx_ref".
  helpers::JSONObject state;

  // From one presence entry: the first element of its "metas" array gives the ref ("phx_ref",
  // text) and the state (every other key); further metas are ignored. Throws
  // core::DecodingError typeMismatch "A presence should at least have a phx_ref." at
  // <codingPath>/metas/0 (no object there) or <codingPath>/metas/0/phx_ref (no text there).
  static PresenceV2 fromJSON(const helpers::AnyJSON& entry, std::vector<std::string> codingPath = {});

  // {"phx_ref": ref, "state": state}.
  helpers::JSONObject toJSON() const;

  // Decodes `state` as T with the shared decoder; its core::DecodingError passes on.
  template <class T>
  T decodeState() const {
    return state.decode<T>();
  }

  friend bool operator==(const PresenceV2&, const PresenceV2&) = default;
};

// Presences by their presence key.
using PresenceMap = std::map<std::string, PresenceV2>;

// Reads every member of `object` as a presence entry; the first unreadable one fails the whole.
PresenceMap decodePresenceMap(const helpers::JSONObject& object, std::vector<std::string> codingPath = {});

}  // namespace pelk::realtime

template <>
struct std::hash<pelk::realtime::PresenceV2> {
  std::size_t operator()(const pelk::realtime::PresenceV2& presence) const noexcept;
};
