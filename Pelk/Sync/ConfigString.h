#pragma once

#include <string>
#include <string_view>

namespace pelk {

// The quoted values of the sync daemon's configuration file, which the daemon reads as TOML
// basic strings.
//
// A name may hold anything the page sends, control characters included. Written raw, a line feed
// would cut the name in two and make the whole file invalid TOML for the daemon, so control
// characters (U+0000 to U+001F and U+007F) are escaped as TOML escapes them. Text without them is
// written byte for byte as files have always been written (backslash and double quote escaped),
// so existing files keep their bytes.
//
// Thread-safety: pure functions, safe from any thread.
class ConfigString {
 public:
  // `text` in double quotes: backslash and double quote preceded by a backslash; \b \t \n \f \r
  // for those controls, \uXXXX for the others.
  static std::string quoted(std::string_view text);

  // A value as the reader takes it: when it is at least two characters long and begins and ends
  // with a double quote, the text between them with its escapes resolved in one pass (\" \\ \b
  // \t \n \f \r \uXXXX \UXXXXXXXX); an escape that is not one of these stays as it stands.
  // Any other value is returned verbatim, quotes included.
  static std::string unquoted(std::string_view value);
};

}  // namespace pelk
