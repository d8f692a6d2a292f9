#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace pelk {

// One file of a drop onto the page, as the page receives it: the whole file as text when its
// bytes are UTF-8, otherwise as standard Base64 (padded, no line breaks).
//
// Thread-safety: a plain value; distinct objects may be used from any thread.
struct DroppedFile {
  std::string name;     // the file's last path component
  std::string content;  // the text, or the Base64 of the bytes when `isBase64`
  std::uint64_t size = 0;
  bool isBase64 = false;

  // The record for a file called `name` holding `bytes`. An empty file is empty text.
  static DroppedFile fromBytes(std::string name, std::string_view bytes);

  // {"name", "content", "size"}, with "contentEncoding": "base64" only for Base64 content.
  nlohmann::json toJSON() const;
};

}  // namespace pelk
