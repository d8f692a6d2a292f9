#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelk::core {

// An absolute URL, read once by GLib's GUri parser (its strict RFC 3986 reading) and kept as
// plain strings. Deliberately ours over GUri rather than Boost.URL: the compiled part of
// Boost.URL is not among the installed packages.
//
// Components are kept percent-encoded as GLib normalises them ("%2b" reads "%2B", a space
// "%20"); the host is GLib's: percent-decoded, an IPv6 literal without brackets, an
// internationalised name in its ASCII form, not case-folded.
//
// Thread-safety: an immutable value; copies may be used from any thread.
class URL {
 public:
  // One item of a query: name and value percent-decoded, "+" left as "+" (a query item is not a
  // form field). An item without "=" has no value; "a=" has an empty one.
  struct QueryItem {
    std::string name;
    std::optional<std::string> value;
    bool operator==(const QueryItem&) const = default;
  };

  // Scheme, host (lower case) and effective port: what decides whether two addresses belong to
  // the same site.
  struct Origin {
    std::string scheme;
    std::string host;
    std::uint16_t port = 0;
    bool operator==(const Origin&) const = default;
  };

  // Nothing unless `text` is an absolute URL by GLib's default rules, under which every
  // percent-escape must also decode to UTF-8 text without NUL. A string holding a NUL is never a
  // URL.
  static std::optional<URL> parse(std::string_view text);
  // Like parse(), but escapes may encode any bytes: for readers that decode the components
  // themselves and judge the bytes on their own terms (the sign-in callback's query).
  static std::optional<URL> parseEncoded(std::string_view text);

  // Lower case ("https", "pelk-desktop").
  const std::string& scheme() const noexcept { return scheme_; }
  // Empty when the URL has none ("mailto:a@b", "file:///tmp").
  const std::string& host() const noexcept { return host_; }
  // The explicit port, or the scheme's default for http (80) and https (443); else nothing.
  std::optional<std::uint16_t> port() const noexcept { return port_; }
  const std::string& path() const noexcept { return path_; }
  // The raw query without its "?"; empty when there is none.
  const std::string& query() const noexcept { return query_; }
  // The text as given.
  const std::string& string() const noexcept { return text_; }

  // The items of query(), in order (see splitQuery).
  std::vector<QueryItem> queryItems() const { return splitQuery(query_); }
  // Nothing without a host or a known port.
  std::optional<Origin> origin() const;

  // Byte runs of the text as given, neither decoded nor normalised, for readers that must pass
  // a component on exactly as it was written (request pseudo-header fields).
  // The scheme as written, letter case kept.
  std::string_view rawScheme() const noexcept { return slice(rawScheme_); }
  // From the start of the host to the end of the port (or of the host when no port is written);
  // user information left out, IPv6 brackets kept. Nothing without a host.
  std::optional<std::string_view> rawHostAndPort() const noexcept;
  // The path, possibly empty.
  std::string_view rawPath() const noexcept { return slice(rawPath_); }
  // The query without its "?"; nothing when there is no "?".
  std::optional<std::string_view> rawQuery() const noexcept;

  // The items of a raw query ("a=1&b=%20&c"), in order, decoded as QueryItem says. Empty items
  // and items with a malformed escape are left out.
  static std::vector<QueryItem> splitQuery(std::string_view query);

 private:
  URL() = default;

  struct Range {
    std::size_t begin = 0;
    std::size_t end = 0;
  };
  std::string_view slice(Range range) const noexcept {
    return std::string_view(text_).substr(range.begin, range.end - range.begin);
  }
  // Finds the raw runs in text_, which the parser has accepted as an absolute URL.
  void findRawRanges();

  std::string text_;
  std::string scheme_;
  std::string host_;
  std::optional<std::uint16_t> port_;
  std::string path_;
  std::string query_;
  Range rawScheme_;
  std::optional<Range> rawHostAndPort_;
  Range rawPath_;
  std::optional<Range> rawQuery_;
};

// Every byte but the unreserved characters (ALPHA, DIGIT, "-", ".", "_", "~") as "%XX", so the
// result is safe in any URL component and no reader can take "+" for a space.
std::string percentEncode(std::string_view text);
// The same, keeping the bytes of `alsoAllowed` as they are too (a query item keeps "/" and "?").
std::string percentEncode(std::string_view text, std::string_view alsoAllowed);

// "%XX" sequences decoded ("+" stays "+"); nothing when a "%" is not followed by two hex digits.
std::optional<std::string> percentDecode(std::string_view text);

}  // namespace pelk::core
