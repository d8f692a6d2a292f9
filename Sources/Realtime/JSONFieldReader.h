#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Core/DecodingError.h"
#include "Sources/Helpers/AnyJSON.h"

namespace pelk::realtime {

// Reads the members of one JSON object that came from outside (the server, a caller's payload)
// with checked conversions: a member of the wrong kind, or a number that does not fit the type
// asked for, is refused with core::DecodingError naming the coding path, never cast.
//
// A missing required member is keyNotFound, a mistyped one typeMismatch, a number out of range
// dataCorrupted. Optional members read JSON null as absent.
//
// Holds a pointer to the object it reads: the object must outlive the reader.
class JSONFieldReader {
 public:
  // Throws typeMismatch when `value` is not an object.
  JSONFieldReader(const helpers::AnyJSON& value, std::vector<std::string> codingPath = {});

  const helpers::JSONObject& object() const noexcept { return *object_; }

  std::string requiredString(std::string_view key) const;
  std::optional<std::string> optionalString(std::string_view key) const;
  bool requiredBool(std::string_view key) const;
  std::int64_t requiredInt64(std::string_view key) const;
  std::optional<std::int64_t> optionalInt64(std::string_view key) const;
  const helpers::JSONObject& requiredObject(std::string_view key) const;
  const helpers::JSONArray& requiredArray(std::string_view key) const;
  // The member as it stands, or null when it is absent.
  const helpers::AnyJSON* find(std::string_view key) const;
  // The member as it stands, for a nested record to read; missing is keyNotFound, null
  // valueNotFound.
  const helpers::AnyJSON& require(std::string_view key) const;

  std::vector<std::string> pathTo(std::string_view key) const;

 private:
  const helpers::JSONObject* object_;
  std::vector<std::string> codingPath_;
};

// A JSON number as a 64-bit signed integer: an integer as it is, a double only when it is whole
// and inside the range (1e300 or 1.5 are refused with dataCorrupted). Anything else is
// typeMismatch.
std::int64_t checkedInt64(const helpers::AnyJSON& value, const std::vector<std::string>& codingPath);

// The name of a JSON value's kind, as decoding errors print it.
std::string jsonKindName(const helpers::AnyJSON& value);

}  // namespace pelk::realtime
