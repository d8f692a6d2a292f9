/*
 * Builds the map form of a filter from only the fields that are present, so a filter with no
 * fields gives an empty map.
 */
#include "Sources/Realtime/OlderClient/ChannelFilter.h"

namespace pelk::realtime::older {

std::map<std::string, std::string> ChannelFilter::asDictionary() const {
  std::map<std::string, std::string> map;
  if (event) map.emplace("event", *event);
  if (schema) map.emplace("schema", *schema);
  if (table) map.emplace("table", *table);
  if (filter) map.emplace("filter", *filter);
  return map;
}

}  // namespace pelk::realtime::older
