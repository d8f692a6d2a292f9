#pragma once

#include <map>
#include <optional>
#include <string>

namespace pelk::realtime::older {

// What a listener narrows its events to: the event name (or "*"), and for postgres changes the
// schema, table and row filter the server is asked for. Absent fields ask for nothing.
//
// A plain value.
struct ChannelFilter {
  std::optional<std::string> event;
  std::optional<std::string> schema;
  std::optional<std::string> table;
  std::optional<std::string> filter;

  // The keys "event", "schema", "table", "filter" for exactly the fields that are present.
  std::map<std::string, std::string> asDictionary() const;

  friend bool operator==(const ChannelFilter&, const ChannelFilter&) = default;
};

}  // namespace pelk::realtime::older
