/*
 * Maps LibraryLogLevel to its name and to its raw integer, and decodes it from JSON, accepting
 * only the integers 0 to 3.
 */
#include "Sources/Helpers/LibraryLogLevel.h"

#include <string>

#include "Platform/Core/DecodingError.h"

namespace pelk::helpers {

std::string_view description(LibraryLogLevel level) noexcept {
  switch (level) {
    case LibraryLogLevel::verbose: return "verbose";
    case LibraryLogLevel::debug: return "debug";
    case LibraryLogLevel::warning: return "warning";
    case LibraryLogLevel::error: return "error";
  }
  // Reached only for a value outside the four enumerators, such as one cast from an unchecked
  // integer.
  return "verbose";
}

std::optional<LibraryLogLevel> libraryLogLevel(std::int64_t rawValue) noexcept {
  if (rawValue < 0 || rawValue > 3) return std::nullopt;
  return static_cast<LibraryLogLevel>(rawValue);
}

void to_json(nlohmann::json& json, LibraryLogLevel level) { json = static_cast<std::int64_t>(level); }

void from_json(const nlohmann::json& json, LibraryLogLevel& level) {
  // Checking the type first makes 2.0 or "2" a type mismatch, while an integer out of range, such
  // as 7, is reported as corrupted data.
  if (!json.is_number_integer()) {
    throw core::DecodingError(core::DecodingError::Kind::typeMismatch, {},
                              "Expected to decode Int but found " + std::string(json.type_name()) + " instead.");
  }
  const auto raw = json.get<std::int64_t>();
  auto known = libraryLogLevel(raw);
  if (!known) {
    throw core::DecodingError::dataCorrupted(
        {}, "Cannot initialize LibraryLogLevel from invalid Int value " + std::to_string(raw));
  }
  level = *known;
}

}  // namespace pelk::helpers
