#include "Sources/HTTPTypes/JSONText.h"

#include "Platform/Core/DecodingError.h"

namespace pelk::http_types {

namespace {

struct TooDeep {};

}  // namespace

nlohmann::json parseJSONText(std::string_view text) {
  // The callback sees each container before it is opened, with the number of containers
  // around it; the parser itself keeps its stack on the heap.
  const auto limitDepth = [](int depth, nlohmann::json::parse_event_t event, const nlohmann::json&) {
    const bool opens = event == nlohmann::json::parse_event_t::object_start ||
                       event == nlohmann::json::parse_event_t::array_start;
    if (opens && depth >= maxJSONDepth) throw TooDeep{};
    return true;
  };
  try {
    return nlohmann::json::parse(text.begin(), text.end(), limitDepth);
  } catch (const TooDeep&) {
    throw core::DecodingError::dataCorrupted({}, "The given data was nested deeper than 512 levels.");
  } catch (const nlohmann::json::exception&) {
    throw core::DecodingError::dataCorrupted({}, "The given data was not valid JSON.");
  }
}

}  // namespace pelk::http_types
