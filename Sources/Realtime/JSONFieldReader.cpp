/*
 * Reads the members of a JSON object with checked conversions and throws DecodingError, whose kind
 * and coding path name the failure. Each typed reader goes through find, which only looks the key
 * up, or through require, which also refuses absence and null. The typed check then returns the
 * value or calls mismatch, which builds the typeMismatch message from jsonKindName. Integer
 * members, required or optional, go through checkedInt64.
 */
#include "Sources/Realtime/JSONFieldReader.h"

#include <cmath>

namespace pelk::realtime {

namespace {

using core::DecodingError;
using helpers::AnyJSON;

// Never returns, so the typed readers that end in it need no return after the call. The message
// reads, for example, "Expected to decode String but found a number instead."
[[noreturn]] void mismatch(const char* expected, const AnyJSON& found, std::vector<std::string> path) {
  throw DecodingError(DecodingError::Kind::typeMismatch, std::move(path),
                      std::string("Expected to decode ") + expected + " but found " + jsonKindName(found) +
                          " instead.");
}

}  // namespace

std::string jsonKindName(const AnyJSON& value) {
  switch (value.kind()) {
    case AnyJSON::Case::bool_: return "a boolean";
    // Integers and doubles both print as "a number", so a mismatch message does not tell the two
    // apart.
    case AnyJSON::Case::integer:
    case AnyJSON::Case::double_: return "a number";
    case AnyJSON::Case::string: return "a string";
    case AnyJSON::Case::object: return "a dictionary";
    case AnyJSON::Case::array: return "an array";
    case AnyJSON::Case::null: break;
  }
  return "null";
}

std::int64_t checkedInt64(const AnyJSON& value, const std::vector<std::string>& codingPath) {
  if (auto integer = value.intValue()) return *integer;
  if (auto number = value.doubleValue()) {
    // 2^63 is exactly representable; every double below it and at or above -2^63 converts
    // without undefined behaviour.
    constexpr double limit = 9223372036854775808.0;
    // isfinite is tested first, so NaN and the infinities never reach the range test or the cast.
    // The trunc comparison refuses fractions. -9223372036854775808.0 is accepted as the lowest
    // Int64, but 9223372036854775808.0 is refused because the upper bound is exclusive.
    if (std::isfinite(*number) && std::trunc(*number) == *number && *number >= -limit && *number < limit) {
      return static_cast<std::int64_t>(*number);
    }
    throw DecodingError(DecodingError::Kind::dataCorrupted, codingPath,
                        "Parsed JSON number <" + value.description() + "> does not fit in Int64.");
  }
  mismatch("Int64", value, codingPath);
}

JSONFieldReader::JSONFieldReader(const AnyJSON& value, std::vector<std::string> codingPath)
    : object_(value.objectIfPresent()), codingPath_(std::move(codingPath)) {
  // A non-object never gives a usable reader. The error carries the reader's own coding path, with
  // no key added.
  if (object_ == nullptr) mismatch("Dictionary<String, Any>", value, codingPath_);
}

// Copies the path, so the reader's own path stays as it is: reading "id" under ["payload"] reports
// ["payload", "id"].
std::vector<std::string> JSONFieldReader::pathTo(std::string_view key) const {
  std::vector<std::string> path = codingPath_;
  path.emplace_back(key);
  return path;
}

const AnyJSON* JSONFieldReader::find(std::string_view key) const {
  auto found = object_->find(key);
  return found == object_->end() ? nullptr : &found->second;
}

const AnyJSON& JSONFieldReader::require(std::string_view key) const {
  const AnyJSON* value = find(key);
  if (value == nullptr) {
    throw DecodingError(DecodingError::Kind::keyNotFound, pathTo(key),
                        "No value associated with key \"" + std::string(key) + "\".");
  }
  if (value->isNil()) {
    throw DecodingError(DecodingError::Kind::valueNotFound, pathTo(key), "Expected a value but found null instead.");
  }
  return *value;
}

std::string JSONFieldReader::requiredString(std::string_view key) const {
  const AnyJSON& value = require(key);
  if (const std::string* text = value.stringIfPresent()) return *text;
  mismatch("String", value, pathTo(key));
}

std::optional<std::string> JSONFieldReader::optionalString(std::string_view key) const {
  const AnyJSON* value = find(key);
  // Absent and null both give nullopt; only a present value of another kind throws.
  if (value == nullptr || value->isNil()) return std::nullopt;
  if (const std::string* text = value->stringIfPresent()) return *text;
  mismatch("String", *value, pathTo(key));
}

bool JSONFieldReader::requiredBool(std::string_view key) const {
  const AnyJSON& value = require(key);
  if (auto flag = value.boolValue()) return *flag;
  mismatch("Bool", value, pathTo(key));
}

std::int64_t JSONFieldReader::requiredInt64(std::string_view key) const {
  return checkedInt64(require(key), pathTo(key));
}

std::optional<std::int64_t> JSONFieldReader::optionalInt64(std::string_view key) const {
  const AnyJSON* value = find(key);
  if (value == nullptr || value->isNil()) return std::nullopt;
  return checkedInt64(*value, pathTo(key));
}

// The reference points into the reader's object, so it is valid only while that object lives.
const helpers::JSONObject& JSONFieldReader::requiredObject(std::string_view key) const {
  const AnyJSON& value = require(key);
  if (const helpers::JSONObject* object = value.objectIfPresent()) return *object;
  mismatch("Dictionary<String, AnyJSON>", value, pathTo(key));
}

const helpers::JSONArray& JSONFieldReader::requiredArray(std::string_view key) const {
  const AnyJSON& value = require(key);
  if (const helpers::JSONArray* array = value.arrayIfPresent()) return *array;
  mismatch("Array<Any>", value, pathTo(key));
}

}  // namespace pelk::realtime
