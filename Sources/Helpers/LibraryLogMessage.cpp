/*
 * Renders a log record as readable text and codes it to and from JSON under its field names.
 * Decoding reads each field through helpers that throw core::DecodingError with the key as its
 * coding path. It fills a temporary record, so the target is assigned only once every field has
 * been read. The readable form writes context keys with a lenient JSONTextWriter, so a key that is
 * not valid UTF-8 is still rendered.
 */
#include "Sources/Helpers/LibraryLogMessage.h"

#include <chrono>
#include <cmath>

#include "Platform/Core/DecodingError.h"
#include "Sources/Helpers/Date.h"
#include "Sources/Helpers/JSONTextWriter.h"

namespace pelk::helpers {

namespace {

Date dateOf(double secondsSince1970) {
  using namespace std::chrono;
  // A decoded record may carry any number; keep what the clock can hold.
  constexpr double limit = 9.0e9;
  // Non-finite input becomes 0 and finite input is clamped to ±9e9 seconds; for example, 1e12
  // becomes 9e9.
  const double clamped = std::isfinite(secondsSince1970) ? std::fmax(-limit, std::fmin(limit, secondsSince1970)) : 0.0;
  // A double this size holds about a quarter of a microsecond: round to the microsecond first, so
  // 1714566645.123 (stored as ...645.12299990) still shows as .123.
  return Date{Date::TimePoint(round<microseconds>(duration<double>(clamped)))};
}

std::string contextText(const JSONObject& context) {
  std::string text = "[";
  bool first = true;
  for (const auto& [key, value] : context) {
    if (!first) text += ", ";
    first = false;
    // Keys are written as quoted JSON strings, so a key holding a quote or newline is escaped and
    // stays on one line.
    JSONTextWriter(text, JSONTextWriter::Mode::lenient).write(AnyJSON(key));
    text += ": ";
    text += value.description();
  }
  text += "]";
  return text;
}

// Returns the value under key; it throws a type mismatch if json is not an object, and keyNotFound
// with the key as its path if the key is absent.
const nlohmann::json& required(const nlohmann::json& json, const char* key) {
  if (!json.is_object()) {
    throw core::DecodingError(core::DecodingError::Kind::typeMismatch, {},
                              "Expected to decode Dictionary<String, Any> but found " +
                                  std::string(json.type_name()) + " instead.");
  }
  auto found = json.find(key);
  if (found == json.end()) {
    throw core::DecodingError(core::DecodingError::Kind::keyNotFound, {key},
                              std::string("No value associated with key \"") + key + "\".");
  }
  return *found;
}

[[noreturn]] void mismatch(const char* key, const char* expected, const nlohmann::json& found) {
  throw core::DecodingError(core::DecodingError::Kind::typeMismatch, {key},
                            std::string("Expected to decode ") + expected + " but found " + found.type_name() +
                                " instead.");
}

std::string text(const nlohmann::json& json, const char* key) {
  const auto& value = required(json, key);
  if (!value.is_string()) mismatch(key, "String", value);
  return value.get<std::string>();
}

}  // namespace

std::string LibraryLogMessage::description() const {
  // The location keeps fileID up to its first dot, so Realtime/RealtimeClientV2.swift gives
  // Realtime/RealtimeClientV2; with no dot, npos makes append take the whole identifier.
  const auto dot = fileID.find('.');
  std::string text = dateOf(timestamp).iso8601String();
  text += " [";
  text += helpers::description(level);
  text += "] [";
  text += system;
  text += "] [";
  text.append(fileID, 0, dot);
  text += '.';
  text += function;
  text += ':';
  text += std::to_string(line);
  text += "] ";
  text += message;
  if (!additionalContext.empty()) {
    text += "\ncontext: ";
    text += contextText(additionalContext);
  }
  return text;
}

void to_json(nlohmann::json& json, const LibraryLogMessage& message) {
  json = nlohmann::json{{"system", message.system},
                        {"level", message.level},
                        {"message", message.message},
                        {"fileID", message.fileID},
                        {"function", message.function},
                        {"line", message.line},
                        {"timestamp", message.timestamp},
                        {"additionalContext", message.additionalContext}};
}

void from_json(const nlohmann::json& json, LibraryLogMessage& message) {
  LibraryLogMessage decoded;
  decoded.system = text(json, "system");
  decoded.level = required(json, "level").get<LibraryLogLevel>();
  decoded.message = text(json, "message");
  decoded.fileID = text(json, "fileID");
  decoded.function = text(json, "function");
  const auto& line = required(json, "line");
  // Accepts only a non-negative integer, either an unsigned value or a signed one at or above
  // zero; -1 or 4.5 is reported as a mismatch against UInt64.
  if (!line.is_number_integer() || (!line.is_number_unsigned() && line.get<std::int64_t>() < 0)) {
    mismatch("line", "UInt64", line);
  }
  decoded.line = line.get<std::uint64_t>();
  const auto& timestamp = required(json, "timestamp");
  // Any number passes, so an integer timestamp such as 1714566645 is read as a double.
  if (!timestamp.is_number()) mismatch("timestamp", "Double", timestamp);
  decoded.timestamp = timestamp.get<double>();
  // JSONObject's from_json turns a non-object into a type mismatch.
  decoded.additionalContext = required(json, "additionalContext").get<JSONObject>();
  // Assigned only after every field has been decoded, so a throw leaves message unchanged.
  message = std::move(decoded);
}

}  // namespace pelk::helpers
