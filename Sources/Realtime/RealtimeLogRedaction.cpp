/*
 * Produces log text that hides secrets. redactingAPIKey scans text for "apikey=" query items and
 * replaces each value with "<redacted>". redactedDescription formats a message after replacing
 * every "access_token" member of its payload, using a recursive copy of objects and arrays. For an
 * error, it formats what() after the API-key pass.
 */
#include "Sources/Realtime/RealtimeLogRedaction.h"

#include <cctype>

#include "Sources/Helpers/AnyJSON.h"
#include "Sources/Helpers/JSONEncoder.h"
#include "Sources/Helpers/JSONObject.h"

namespace pelk::realtime {
namespace {

constexpr std::string_view redacted = "<redacted>";

// A value runs until the next '&', '#', quote, '>' or whitespace, or until the end of the text.
bool endsQueryValue(char c) {
  return c == '&' || c == '#' || c == '"' || c == '\'' || c == '>' || std::isspace(static_cast<unsigned char>(c));
}

// A match counts as a query item only at the start of the text or right after '?' or '&', so
// "xapikey=" is left as it is.
bool startsItem(std::string_view text, std::size_t at) {
  return at == 0 || text[at - 1] == '?' || text[at - 1] == '&';
}

helpers::AnyJSON redactingTokens(const helpers::AnyJSON& value);

helpers::JSONObject redactingTokens(const helpers::JSONObject& object) {
  helpers::JSONObject copy;
  for (const auto& [key, member] : object) {
    copy.emplace(key, key == "access_token" ? helpers::AnyJSON(redacted) : redactingTokens(member));
  }
  return copy;
}

helpers::AnyJSON redactingTokens(const helpers::AnyJSON& value) {
  if (const auto* object = value.objectIfPresent()) return redactingTokens(*object);
  if (const auto* array = value.arrayIfPresent()) {
    helpers::JSONArray copy;
    for (const auto& element : *array) copy.push_back(redactingTokens(element));
    return copy;
  }
  return value;
}

std::string quoted(const std::optional<std::string>& text) { return text ? "\"" + *text + "\"" : "nil"; }

}  // namespace

std::string redactingAPIKey(std::string_view text) {
  constexpr std::string_view key = "apikey=";
  std::string result;
  std::size_t from = 0;
  for (;;) {
    auto found = text.find(key, from);
    while (found != std::string_view::npos && !startsItem(text, found)) found = text.find(key, found + 1);
    if (found == std::string_view::npos) break;
    auto valueStart = found + key.size();
    auto valueEnd = valueStart;
    while (valueEnd < text.size() && !endsQueryValue(text[valueEnd])) ++valueEnd;
    // Copies everything up to and including "apikey=", then the marker, so "?apikey=abc&x=1"
    // becomes "?apikey=<redacted>&x=1".
    result.append(text.substr(from, valueStart - from));
    result.append(redacted);
    from = valueEnd;
  }
  result.append(text.substr(from));
  return result;
}

std::string redactedDescription(const RealtimeMessageV2& message) {
  return "RealtimeMessageV2(joinRef: " + quoted(message.joinRef) + ", ref: " + quoted(message.ref) + ", topic: \"" +
         message.topic + "\", event: \"" + message.event +
         "\", payload: " + helpers::AnyJSON::encoder().encode(helpers::AnyJSON(redactingTokens(message.payload))) + ")";
}

std::string redactedDescription(const std::exception_ptr& error) {
  if (!error) return "<none>";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return redactingAPIKey(e.what());
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace pelk::realtime
