#pragma once

#include <string>
#include <string_view>

namespace pelk {

// The file name a download is saved under, made from the name the server or page suggested.
//
// Each of / \ ? % * | " < > : and every control or format character (Unicode Cc and Cf, which
// can hide or reorder what the user reads) becomes "-", one dash per character; a byte that is
// not UTF-8 does too. Whitespace is trimmed from both ends. A name that is then empty, "." or
// ".." becomes "download.txt". A name longer than 255 bytes (the longest file name the file
// systems take) is shortened at a character boundary, keeping its extension when the extension
// itself is short.
//
// Thread-safety: stateless; may be called from any thread.
struct DownloadFilename {
  static constexpr std::string_view fallback = "download.txt";
  static constexpr std::size_t maxBytes = 255;

  static std::string sanitize(std::string_view suggested);
};

}  // namespace pelk
