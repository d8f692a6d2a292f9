/*
 * Turns one reply line into an MPDRPCResponse: it parses the line with a depth-limited nlohmann
 * parser, then checks each member's type with small helpers that throw nlohmann type errors.
 * "jsonrpc" and "id" are only type-checked, and their values are dropped.
 */
#include "Pelk/Sync/MPDRPCResponse.h"

#include <limits>
#include <stdexcept>

namespace pelk {

namespace {

[[noreturn]] void refuse(const std::string& what, const nlohmann::json& value) {
  throw nlohmann::json::type_error::create(302, what, &value);
}

// Returns null both for an absent member and for one holding JSON null, so callers treat the two
// alike.
const nlohmann::json* member(const nlohmann::json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

std::int64_t integer(const nlohmann::json& value, const char* name) {
  // Non-negative numbers may be stored as unsigned, so those need a range check:
  // 9223372036854775808 (2^63) is an integer yet fails here, and floats such as 1.0 fail too.
  const bool fits = value.is_number_integer() &&
                    (!value.is_number_unsigned() ||
                     value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
  if (!fits) refuse(std::string("\"") + name + "\" is not a 64-bit integer", value);
  return value.get<std::int64_t>();
}

}  // namespace

MPDRPCResponse MPDRPCResponse::decode(std::string_view reply) {
  const auto limitDepth = [](int depth, nlohmann::json::parse_event_t, const nlohmann::json&) {
    // Throwing stops the parse at once rather than filtering the value; returning true keeps every
    // value.
    if (depth >= maxDepth) throw std::length_error("the reply is nested too deeply");
    return true;
  };
  const nlohmann::json json = nlohmann::json::parse(reply.begin(), reply.end(), limitDepth);
  if (!json.is_object()) refuse("the reply is not an object", json);
  if (const auto* version = member(json, "jsonrpc"); version && !version->is_string()) {
    refuse("\"jsonrpc\" is not a string", *version);
  }
  if (const auto* id = member(json, "id")) integer(*id, "id");

  MPDRPCResponse response;
  if (const auto* result = member(json, "result")) response.result = *result;
  if (const auto* error = member(json, "error")) {
    if (!error->is_object()) refuse("\"error\" is not an object", *error);
    const auto* code = member(*error, "code");
    const auto* message = member(*error, "message");
    if (!code || !message) refuse("\"error\" lacks \"code\" or \"message\"", *error);
    if (!message->is_string()) refuse("\"message\" is not a string", *message);
    response.error = Error{integer(*code, "code"), message->get<std::string>()};
  }
  return response;
}

}  // namespace pelk
