#pragma once

#include <optional>
#include <string>
#include <string_view>

// Deliberately our own: Boost.URL's compiled part is not among the installed packages, and its
// header-only source may be compiled into one library of the program only.
namespace pelk::fakes {

// Every byte but the unreserved characters (ALPHA, DIGIT, "-", ".", "_", "~") as "%XX", so the
// result is safe in any URL component and no reader can take "+" for a space.
std::string percentEncode(std::string_view text);

// "%XX" sequences decoded ("+" stays "+"); absent when a "%" is not followed by two hex digits.
std::optional<std::string> percentDecode(std::string_view text);

}  // namespace pelk::fakes
