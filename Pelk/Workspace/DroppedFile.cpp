#include "Pelk/Workspace/DroppedFile.h"

#include <glib.h>

#include <nlohmann/json.hpp>

#include "Platform/Core/GLibOwners.h"

namespace pelk {

bool isValidUTF8(std::string_view bytes) noexcept {
  const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = at + bytes.size();
  while (at < end) {
    const unsigned char lead = *at;
    if (lead < 0x80) {
      ++at;
      continue;
    }
    int trailing = 0;
    // The bounds of the first continuation byte rule out overlong forms, surrogates and values
    // past U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      trailing = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      trailing = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      trailing = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (end - at <= trailing) return false;
    if (at[1] < low || at[1] > high) return false;
    for (int i = 2; i <= trailing; ++i) {
      if (at[i] < 0x80 || at[i] > 0xBF) return false;
    }
    at += trailing + 1;
  }
  return true;
}

DroppedFile DroppedFile::fromBytes(std::string name, std::string_view bytes) {
  DroppedFile file;
  file.name = std::move(name);
  file.size = bytes.size();
  if (isValidUTF8(bytes)) {
    file.content = std::string(bytes);
  } else {
    const core::GChars encoded(g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()));
    file.content = encoded.string();
    file.isBase64 = true;
  }
  return file;
}

nlohmann::json DroppedFile::toJSON() const {
  nlohmann::json record{{"name", name}, {"content", content}, {"size", size}};
  if (isBase64) record["contentEncoding"] = "base64";
  return record;
}

}  // namespace pelk
