#include "Pelk/Sync/CanonicalText.h"

#include <glib.h>

#include "Pelk/Sync/UnicodeText.h"
#include "Platform/Core/GLibOwners.h"
#include "Platform/Core/UTF8.h"

namespace pelk {

std::string CanonicalText::composed(std::string_view text) {
  if (!core::isValidUTF8(text)) return std::string(text);
  // g_utf8_normalize stops at a NUL byte; normalise each piece between them and keep the NULs
  // (a NUL never combines with what surrounds it).
  std::string result;
  result.reserve(text.size());
  for (std::size_t start = 0;;) {
    const std::size_t nul = text.find('\0', start);
    const std::string_view piece = text.substr(start, nul == std::string_view::npos ? nul : nul - start);
    const core::GChars normalised(g_utf8_normalize(piece.data(), static_cast<gssize>(piece.size()), G_NORMALIZE_NFC));
    if (normalised) {
      result += normalised.get();
    } else {
      result += piece;
    }
    if (nul == std::string_view::npos) return result;
    result += '\0';
    start = nul + 1;
  }
}

}  // namespace pelk
