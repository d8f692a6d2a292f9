/*
 * Makes a dropped file's record for the page: fromBytes keeps UTF-8 bytes as text and otherwise
 * stores their Base64, and toJSON writes the record, marking Base64 content with
 * "contentEncoding".
 */
#include "Pelk/Workspace/DroppedFile.h"

#include <glib.h>

#include <nlohmann/json.hpp>

#include "Platform/Core/GLibOwners.h"
#include "Platform/Core/UTF8.h"

namespace pelk {

DroppedFile DroppedFile::fromBytes(std::string name, std::string_view bytes) {
  DroppedFile file;
  file.name = std::move(name);
  // Size counts the file's own bytes, not the length of the Base64 text.
  file.size = bytes.size();
  if (core::isValidUTF8(bytes)) {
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
