#include "Pelk/Workspace/DownloadFilename.h"

#include <glib.h>

namespace pelk {

namespace {

constexpr std::string_view replacedCharacters = "/\\?%*|\"<>:";

bool isReplaced(gunichar character) {
  if (character < 0x80 && replacedCharacters.find(static_cast<char>(character)) != std::string_view::npos) return true;
  const GUnicodeType type = g_unichar_type(character);
  return type == G_UNICODE_CONTROL || type == G_UNICODE_FORMAT;
}

// The length of the longest prefix of `text` within `limit` bytes that ends on a character
// boundary (the text is valid UTF-8 here).
std::size_t boundaryWithin(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

std::string shortened(const std::string& name) {
  if (name.size() <= DownloadFilename::maxBytes) return name;
  const auto dot = name.rfind('.');
  // An extension longer than a few characters is more likely part of the name; keep it only
  // when it leaves room for a base.
  if (dot != std::string::npos && dot > 0 && name.size() - dot <= 16) {
    const std::string extension = name.substr(dot);
    const std::string_view base(name.data(), dot);
    return std::string(base.substr(0, boundaryWithin(base, DownloadFilename::maxBytes - extension.size()))) + extension;
  }
  return name.substr(0, boundaryWithin(name, DownloadFilename::maxBytes));
}

}  // namespace

std::string DownloadFilename::sanitize(std::string_view suggested) {
  std::string replaced;
  replaced.reserve(suggested.size());
  const char* position = suggested.data();
  const char* const end = suggested.data() + suggested.size();
  while (position < end) {
    const gunichar character = g_utf8_get_char_validated(position, end - position);
    if (character == static_cast<gunichar>(-1) || character == static_cast<gunichar>(-2)) {
      replaced += '-';
      ++position;
      continue;
    }
    const char* next = g_utf8_next_char(position);
    if (isReplaced(character)) {
      replaced += '-';
    } else {
      replaced.append(position, next);
    }
    position = next;
  }

  // Trim Unicode white space (line breaks included) from both ends.
  const char* begin = replaced.data();
  const char* stop = replaced.data() + replaced.size();
  while (begin < stop && g_unichar_isspace(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (stop > begin) {
    const char* previous = g_utf8_prev_char(stop);
    if (!g_unichar_isspace(g_utf8_get_char(previous))) break;
    stop = previous;
  }
  std::string name(begin, stop);

  if (name.empty() || name == "." || name == "..") return std::string(fallback);
  return shortened(name);
}

}  // namespace pelk
