#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelk {

// The sign-in the service's command-line tool keeps in its own file, ~/.pelk/config.json.
struct CLIRefreshToken {
  std::string token;    // "cloud_refresh" "token"
  std::string account;  // "cloud_refresh" "as": the account's email

  friend bool operator==(const CLIRefreshToken&, const CLIRefreshToken&) = default;
};

// The file's "auth" object: the tool's refresh token when "cloud_refresh" holds both texts.
struct CLIAuth {
  std::optional<CLIRefreshToken> cloudRefresh;

  friend bool operator==(const CLIAuth&, const CLIAuth&) = default;
};

// Reads the command-line tool's configuration text: a JSON object whose "auth" object may hold a
// "cloud_refresh" object with the texts "token" and "as". Whatever else the file holds is the
// tool's and is ignored; a member of another type counts as missing. Nothing when the text is not
// a JSON object with an "auth" object. Never throws.
//
// Thread-safety: a pure function.
class CLIConfigReader {
 public:
  static std::optional<CLIAuth> read(std::string_view text);
};

}  // namespace pelk
