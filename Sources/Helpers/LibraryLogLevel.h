#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace pelk::helpers {

// The level of a library log record, coded as its raw integer.
enum class LibraryLogLevel { verbose = 0, debug = 1, warning = 2, error = 3 };

// "verbose", "debug", "warning", "error".
std::string_view description(LibraryLogLevel level) noexcept;

// The level of a raw value 0 to 3; nothing for any other.
std::optional<LibraryLogLevel> libraryLogLevel(std::int64_t rawValue) noexcept;

// Decoding throws core::DecodingError for anything but an integer 0 to 3.
void to_json(nlohmann::json& json, LibraryLogLevel level);
void from_json(const nlohmann::json& json, LibraryLogLevel& level);

}  // namespace pelk::helpers
