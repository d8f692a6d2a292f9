/*
 * Parses and resolves the http URLs the fake browser follows: urlScheme checks and lower-cases a
 * scheme, LoopbackURL::parse splits an http URL into host, port and target, and resolveURL joins a
 * base URL with a Location value or link, using parse to find the base's path.
 */
#include "Tests/Fakes/LoopbackURL.h"

#include <algorithm>
#include <cctype>

namespace pelk::fakes {

std::optional<std::string> urlScheme(std::string_view url) {
  auto colon = url.find(':');
  // A leading colon or no colon means no scheme, so "/path" and ":x" both give nothing.
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  std::string scheme(url.substr(0, colon));
  // The first character must be a letter, so "8080:x" gives nothing.
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return std::nullopt;
  for (char& c : scheme) {
    auto byte = static_cast<unsigned char>(c);
    if (!std::isalnum(byte) && c != '+' && c != '-' && c != '.') return std::nullopt;
    c = static_cast<char>(std::tolower(byte));
  }
  return scheme;
}

std::optional<LoopbackURL> LoopbackURL::parse(std::string_view url) {
  // Controls, space and bytes from 0x7f up reject the whole URL; where char is signed, bytes above
  // 0x7f are negative and are caught by the first test.
  if (std::any_of(url.begin(), url.end(), [](char c) { return c <= 0x20 || c >= 0x7f; })) return std::nullopt;
  if (urlScheme(url) != "http" || url.substr(4, 3) != "://") return std::nullopt;
  std::string_view rest = url.substr(7);
  rest = rest.substr(0, rest.find('#'));
  auto authorityEnd = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authorityEnd);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;

  LoopbackURL parsed;
  auto colon = authority.rfind(':');
  if (colon != std::string_view::npos && authority.find(']') == std::string_view::npos) {
    std::string_view digits = authority.substr(colon + 1);
    // Five digits at most keep the arithmetic below from overflowing; "99999" then fails the range
    // check.
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    unsigned port = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      port = port * 10 + static_cast<unsigned>(c - '0');
    }
    // Port 0 and ports above 65535 are refused; an empty port such as "host:" was refused above.
    if (port == 0 || port > 65535) return std::nullopt;
    parsed.port = static_cast<std::uint16_t>(port);
    authority = authority.substr(0, colon);
  }
  parsed.host = std::string(authority);
  std::transform(parsed.host.begin(), parsed.host.end(), parsed.host.begin(),
                 [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  // Without "/" or "?" the target stays "/"; a bare query such as "?a=1" gets a leading slash,
  // giving "/?a=1".
  if (authorityEnd != std::string_view::npos) {
    std::string_view target = rest.substr(authorityEnd);
    parsed.target = target.front() == '?' ? "/" + std::string(target) : std::string(target);
  }
  return parsed;
}

std::string resolveURL(std::string_view base, std::string_view reference) {
  // A reference with its own scheme is already absolute and is returned unchanged.
  if (urlScheme(reference)) return std::string(reference);
  auto origin = [&] {
    auto pathStart = base.find_first_of("/?#", 7);  // past "http://"
    return std::string(base.substr(0, pathStart));
  };
  // A scheme-relative reference takes the "http" scheme.
  if (reference.starts_with("//")) return "http:" + std::string(reference);
  if (reference.starts_with("/")) return origin() + std::string(reference);
  auto parsed = LoopbackURL::parse(base);
  // A base that does not parse falls back to the root path.
  std::string path = parsed ? parsed->target.substr(0, parsed->target.find('?')) : "/";
  if (reference.starts_with("?")) return origin() + path + std::string(reference);
  // A relative path replaces the last segment: base path "/a/b" and reference "c" give the origin
  // plus "/a/c".
  return origin() + path.substr(0, path.rfind('/') + 1) + std::string(reference);
}

}  // namespace pelk::fakes
