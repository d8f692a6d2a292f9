/*
 * Assembles the startup script from the version strings and the optional token, passing every
 * value through escapedForSingleQuotes before it goes between single quotes. The escaper walks the
 * bytes once, replacing special characters and leaving all other bytes, multi-byte UTF-8 included,
 * untouched.
 */
#include "Pelk/Workspace/NativeInformationScript.h"

#include <cstdio>

namespace pelk {

std::string NativeInformationScript::text(std::string_view appVersion, std::string_view buildNumber,
                                          std::string_view osVersion, const std::optional<std::string>& token) {
  std::string script = "window.__PELK_NATIVE__ = {\n    platform: 'macos',\n    version: '";
  script += escapedForSingleQuotes(appVersion);
  script += "',\n    buildNumber: '";
  script += escapedForSingleQuotes(buildNumber);
  script += "',\n    osVersion: '";
  script += escapedForSingleQuotes(osVersion);
  script += "'\n};\nwindow.isNativeApp = true;";
  // Without a token the global is never assigned, not even to an empty string.
  if (token) {
    script += "\nwindow.__PELK_AUTH_TOKEN__ = '";
    script += escapedForSingleQuotes(*token);
    script += "';";
  }
  return script;
}

std::string NativeInformationScript::escapedForSingleQuotes(std::string_view value) {
  std::string escaped;
  escaped.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto byte = static_cast<unsigned char>(value[i]);
    switch (byte) {
      case '\\': escaped += "\\\\"; continue;
      case '\'': escaped += "\\'"; continue;
      case '\n': escaped += "\\n"; continue;
      case '\r': escaped += "\\r"; continue;
      case '<': escaped += "\\x3C"; continue;
      default: break;
    }
    // Other C0 controls and DEL become two-digit hex escapes: a tab, 0x09, becomes "\x09".
    if (byte < 0x20 || byte == 0x7f) {
      // Five bytes hold a backslash, "x", two hex digits and the terminator.
      char code[5];
      std::snprintf(code, sizeof code, "\\x%02X", byte);
      escaped += code;
      continue;
    }
    // U+2028 and U+2029 (E2 80 A8/A9 in UTF-8) end a line inside a string literal for older
    // readers of JavaScript.
    if (byte == 0xE2 && i + 2 < value.size() && static_cast<unsigned char>(value[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(value[i + 2]) == 0xA8 || static_cast<unsigned char>(value[i + 2]) == 0xA9)) {
      escaped += static_cast<unsigned char>(value[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      // Skips the two continuation bytes just written out; an 0xE2 not followed by 80 A8 or 80 A9
      // is copied as it is.
      i += 2;
      continue;
    }
    escaped += static_cast<char>(byte);
  }
  return escaped;
}

}  // namespace pelk
