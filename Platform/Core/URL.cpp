/*
 * Parses absolute URLs with GLib's GUri into owned strings, and percent-encodes and decodes text.
 * parse() validates under GLib's default flags and then hands the text to parseEncoded().
 * parseEncoded() reads the components in encoded form, fills the effective port for http and
 * https, and last calls findRawRanges() to record byte ranges into text_ for the raw accessors.
 * splitQuery() and percentDecode() serve queryItems(), while percentEncode() goes the other way
 * for building components.
 */
#include "Platform/Core/URL.h"

#include <glib.h>

#include <algorithm>

namespace pelk::core {

namespace {

// The RFC 3986 unreserved set; percentEncode passes these bytes through unchanged.
bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// The value of one hex digit in either case, or -1, which percentDecode treats as a malformed
// escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string asciiLowercased(std::string text) {
  // g_ascii_tolower changes only A to Z whatever the locale, so non-ASCII bytes pass through
  // unchanged.
  std::transform(text.begin(), text.end(), text.begin(), [](char c) { return g_ascii_tolower(c); });
  return text;
}

}  // namespace

std::optional<URL> URL::parse(std::string_view text) {
  const std::string copy(text);
  // GLib reads a C string, so an embedded NUL would end the text early and only the prefix would
  // be checked; such input is refused instead.
  if (copy.find('\0') != std::string::npos) return std::nullopt;
  // The default flags decode each component, which is where GLib refuses escapes of bytes that
  // are not text; the components themselves are kept encoded below.
  if (!g_uri_is_valid(copy.c_str(), G_URI_FLAGS_NONE, nullptr)) return std::nullopt;
  return parseEncoded(copy);
}

std::optional<URL> URL::parseEncoded(std::string_view text) {
  URL url;
  url.text_ = std::string(text);
  // The same NUL check as parse(), since this entry point can also be called directly.
  if (url.text_.find('\0') != std::string::npos) return std::nullopt;
  GUri* uri = g_uri_parse(url.text_.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!uri) return std::nullopt;
  url.scheme_ = asciiLowercased(g_uri_get_scheme(uri));
  if (const char* host = g_uri_get_host(uri)) url.host_ = host;
  if (const int port = g_uri_get_port(uri); port >= 0) {
    url.port_ = static_cast<std::uint16_t>(port);
  } else if (url.scheme_ == "https") {
    url.port_ = 443;
  } else if (url.scheme_ == "http") {
    url.port_ = 80;
  }
  url.path_ = g_uri_get_path(uri);
  if (const char* query = g_uri_get_query(uri)) url.query_ = query;
  g_uri_unref(uri);
  // Must run last: the ranges index into text_, which is set above and not changed afterwards.
  url.findRawRanges();
  return url;
}

void URL::findRawRanges() {
  // RFC 3986's split of an absolute URL: scheme ":" ["//" authority] path ["?" query] ["#" ...].
  const std::string_view text(text_);
  const std::size_t colon = text.find(':');
  // The parser has accepted an absolute URL, so a colon is present and the scheme is the run
  // before the first one.
  rawScheme_ = {0, colon};
  std::size_t position = colon + 1;
  if (text.substr(position, 2) == "//") {
    const std::size_t begin = position + 2;
    const std::size_t end = std::min(text.find_first_of("/?#", begin), text.size());
    std::size_t host = begin;
    if (const std::size_t at = text.substr(begin, end - begin).rfind('@'); at != std::string_view::npos) {
      host = begin + at + 1;
    }
    std::size_t hostEnd = end;
    // Brackets mark an IPv6 literal whose colons are not a port separator, so "[::1]:8080" ends
    // the host just past "]".
    if (text.substr(host, end - host).starts_with('[')) {
      const std::size_t bracket = text.find(']', host);
      hostEnd = bracket < end ? bracket + 1 : end;
    } else if (const std::size_t portColon = text.substr(host, end - host).find(':');
               portColon != std::string_view::npos) {
      hostEnd = host + portColon;
    }
    // An empty port ("host:") reads as no port, so the run stops at the host.
    const std::size_t runEnd = end > hostEnd + 1 ? end : hostEnd;
    if (hostEnd > host) rawHostAndPort_ = Range{host, runEnd};
    position = end;
  }
  const std::size_t pathEnd = std::min(text.find_first_of("?#", position), text.size());
  rawPath_ = {position, pathEnd};
  // A "#" before any "?" ends the path with no query, so rawQuery_ is set only when "?" comes
  // first.
  if (pathEnd < text.size() && text[pathEnd] == '?') {
    const std::size_t queryEnd = std::min(text.find('#', pathEnd + 1), text.size());
    rawQuery_ = Range{pathEnd + 1, queryEnd};
  }
}

std::optional<std::string_view> URL::rawHostAndPort() const noexcept {
  if (!rawHostAndPort_) return std::nullopt;
  return slice(*rawHostAndPort_);
}

std::optional<std::string_view> URL::rawQuery() const noexcept {
  if (!rawQuery_) return std::nullopt;
  return slice(*rawQuery_);
}

std::optional<URL::Origin> URL::origin() const {
  // host_ keeps GLib's letter case, so the origin folds it here to make comparisons case-blind.
  if (host_.empty() || !port_) return std::nullopt;
  return Origin{scheme_, asciiLowercased(host_), *port_};
}

std::vector<URL::QueryItem> URL::splitQuery(std::string_view query) {
  std::vector<QueryItem> items;
  // Tracing "a=1&&c" gives "a" with value "1", skips the empty item, then gives "c" with no value.
  while (!query.empty()) {
    const std::size_t end = query.find('&');
    const std::string_view item = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    if (item.empty()) continue;
    const std::size_t equals = item.find('=');
    auto name = percentDecode(item.substr(0, equals));
    // An item whose name or value holds a malformed escape is dropped whole rather than kept half
    // decoded.
    if (!name) continue;
    std::optional<std::string> value;
    if (equals != std::string_view::npos) {
      value = percentDecode(item.substr(equals + 1));
      if (!value) continue;
    }
    items.push_back({std::move(*name), std::move(value)});
  }
  return items;
}

std::string percentEncode(std::string_view text) { return percentEncode(text, {}); }

std::string percentEncode(std::string_view text, std::string_view alsoAllowed) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (isUnreserved(c) || alsoAllowed.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // Upper-case hex nibbles, e.g. a space (0x20) becomes "%20" and "/" becomes "%2F" unless
      // alsoAllowed holds it.
      out += digits[c >> 4];
      out += digits[c & 0xF];
    }
  }
  return out;
}

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Two hex digits must follow the "%": "a%2" fails here with i = 1 and size 3.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // Decoded bytes may take any value, NUL included; judging them is left to the caller.
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

}  // namespace pelk::core
