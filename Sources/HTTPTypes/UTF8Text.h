#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pelk::http_types {

// The little UTF-8 work the field types need, by hand: the standard library has none, and these
// few lines keep the byte-for-byte rules (one U+FFFD per maximal ill-formed run) in view.

// True when no byte is 0x80 or above.
bool isASCII(std::string_view bytes) noexcept;

// `bytes` read as UTF-8; every maximal ill-formed subsequence becomes one U+FFFD.
std::string repairedUTF8(std::string_view bytes);

// Appends the UTF-8 form of one Unicode scalar.
void appendUTF8(std::string& out, char32_t scalar);

// Decodes the scalar at `position` and advances past it. Ill-formed input yields U+FFFD and
// advances over the maximal ill-formed subsequence.
char32_t nextScalar(std::string_view bytes, std::size_t& position) noexcept;

}  // namespace pelk::http_types
