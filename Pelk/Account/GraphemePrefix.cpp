#include "Pelk/Account/GraphemePrefix.h"

#include <pango/pango.h>

#include <algorithm>
#include <vector>

namespace pelk {

namespace {

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string graphemePrefix(const std::string& text, std::size_t count) {
  constexpr std::size_t bytesPerClusterAllowance = 64;
  if (count == 0) return {};
  std::size_t examined = std::min(text.size(), count * bytesPerClusterAllowance);
  while (examined < text.size() && isContinuationByte(text[examined])) ++examined;
  const bool whole = examined == text.size();

  // Character starts, counted by hand: GLib's counters stop at a NUL, which is valid text here.
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < examined; ++at) {
    if (!isContinuationByte(text[at])) starts.push_back(at);
  }
  if (whole && starts.size() <= count) return text;

  // Pango stops at a NUL; another control character breaks clusters the same way.
  std::string analysed = text.substr(0, examined);
  std::replace(analysed.begin(), analysed.end(), '\0', '\x01');
  const int characters = static_cast<int>(starts.size());
  std::vector<PangoLogAttr> attributes(starts.size() + 1);
  pango_get_log_attrs(analysed.data(), static_cast<int>(examined), -1, pango_language_from_string("en"),
                      attributes.data(), characters + 1);
  // attributes[i].is_cursor_position: a cluster boundary before character i. The end of a prefix
  // that stops short of the text is not a boundary one can trust.
  const int lastTrusted = whole ? characters : characters - 1;
  std::size_t clusters = 0;
  for (int index = 1; index <= lastTrusted; ++index) {
    if (!attributes[static_cast<std::size_t>(index)].is_cursor_position) continue;
    if (++clusters == count) {
      return text.substr(0, index == characters ? examined : starts[static_cast<std::size_t>(index)]);
    }
  }
  return text.substr(0, examined);
}

}  // namespace pelk
