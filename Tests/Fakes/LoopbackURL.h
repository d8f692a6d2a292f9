#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelk::fakes {

// An "http" URL split for fetching: host, port and request target. The fake browser fetches only
// those whose host is "127.0.0.1".
struct LoopbackURL {
  std::string host;
  std::uint16_t port = 80;
  std::string target = "/";  // path and query, no fragment

  // Absent for anything but a plain "http://host[:port][/path][?query][#fragment]" of printable
  // ASCII (user information is refused, so "http://127.0.0.1@elsewhere/" cannot pass).
  static std::optional<LoopbackURL> parse(std::string_view url);

  bool isLoopback() const { return host == "127.0.0.1"; }
};

// The scheme of a URL ("http", "pelk-desktop"), lower-cased; absent when it has none.
std::optional<std::string> urlScheme(std::string_view url);

// `reference` (a Location value or a link) resolved against the http URL `base`.
std::string resolveURL(std::string_view base, std::string_view reference);

}  // namespace pelk::fakes
