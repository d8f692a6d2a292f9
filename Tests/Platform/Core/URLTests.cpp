/*
 * Checks how URL::parse splits absolute URLs into scheme, host, port, path, query and origin, and
 * which texts it and URL::parseEncoded refuse. It also checks that origins compare equal, how
 * URL::splitQuery and queryItems decode a query, and that percentEncode and percentDecode undo
 * each other. URL::parse is the strict reader. URL::parseEncoded also takes well-formed escapes of
 * bytes that are not text, and queryItems is read from such a URL.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Core/URL.h"

using pelk::core::URL;
using pelk::core::percentDecode;
using pelk::core::percentEncode;

namespace {

// Expected values for one case. Port and origin are optional because a scheme with no default port
// has neither unless the text gives a port.
struct Components {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;
  std::string query;
  std::optional<URL::Origin> origin;
};

}  // namespace

TEST(URL, ReadsTheComponentsOfAbsoluteURLs) {
  struct Case {
    std::string text;
    Components expected;
  };
  // The host keeps its case and decoded escapes ("Ex%41mple" gives "ExAmple"), but the origin
  // lowercases it. Default ports (443, 80) are filled in, and IPv6 brackets are removed.
  const std::vector<Case> cases = {
      {"https://APP.Pelk.dev/a%20b?x=1#top",
       {"https", "APP.Pelk.dev", 443, "/a%20b", "x=1", URL::Origin{"https", "app.pelk.dev", 443}}},
      {"HTTP://Ex%41mple.COM:8080/p", {"http", "ExAmple.COM", 8080, "/p", "", URL::Origin{"http", "example.com", 8080}}},
      {"http://127.0.0.1:3000", {"http", "127.0.0.1", 3000, "", "", URL::Origin{"http", "127.0.0.1", 3000}}},
      {"http://[::1]/", {"http", "::1", 80, "/", "", URL::Origin{"http", "::1", 80}}},
      {"https://h:0/", {"https", "h", 0, "/", "", URL::Origin{"https", "h", 0}}},
      {"https://b\xC3\xBC" "cher.de/", {"https", "xn--bcher-kva.de", 443, "/", "", URL::Origin{"https", "xn--bcher-kva.de", 443}}},
      // Escapes are kept, in GLib's normal form; a space passes (callers that send the address
      // check for it themselves).
      {"https://h/a b?q=%e2%82%ac&r=%2b", {"https", "h", 443, "/a%20b", "q=%E2%82%AC&r=%2B", URL::Origin{"https", "h", 443}}},
      // Other schemes have no default port, so no origin without an explicit one.
      {"pelk-desktop://auth/callback?token=t", {"pelk-desktop", "auth", std::nullopt, "/callback", "token=t", std::nullopt}},
      {"ftp://files.example:21/x", {"ftp", "files.example", 21, "/x", "", URL::Origin{"ftp", "files.example", 21}}},
      {"mailto:a@b", {"mailto", "", std::nullopt, "a@b", "", std::nullopt}},
      {"https:///nohost", {"https", "", 443, "/nohost", "", std::nullopt}},
  };
  for (const Case& c : cases) {
    const auto url = URL::parse(c.text);
    ASSERT_TRUE(url) << c.text;
    // string() must give back the input text unchanged, even where the components show a
    // normalized form.
    EXPECT_EQ(url->string(), c.text);
    EXPECT_EQ(url->scheme(), c.expected.scheme) << c.text;
    EXPECT_EQ(url->host(), c.expected.host) << c.text;
    EXPECT_EQ(url->port(), c.expected.port) << c.text;
    EXPECT_EQ(url->path(), c.expected.path) << c.text;
    EXPECT_EQ(url->query(), c.expected.query) << c.text;
    EXPECT_EQ(url->origin(), c.expected.origin) << c.text;
  }
}

TEST(URL, RefusesWhatIsNoAbsoluteURLAndEscapesOfBytesThatAreNotTextUnlessAskedToKeepThem) {
  struct Case {
    std::string text;
    bool encodedReading;  // whether parseEncoded takes it
  };
  // URL::parse refuses every case. URL::parseEncoded takes only the last three, whose escapes are
  // well formed but stand for bytes that are not text.
  const std::vector<Case> cases = {
      {"", false},
      {"not a url", false},
      {"/relative/path?x=1", false},
      {"https://host/%zz", false},
      {"https://host/?token=%", false},
      {"https://h:65536/", false},
      {std::string("https://h/x\0y", 13), false},
      {"https://host/%00", true},
      {"pelk-desktop://cb?email=%FF", true},
      {"https://h/%C3%28", true},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(URL::parse(c.text)) << c.text;
    EXPECT_EQ(URL::parseEncoded(c.text).has_value(), c.encodedReading) << c.text;
  }
}

TEST(URL, OriginsCompareSchemeHostWithoutCaseAndEffectivePort) {
  auto origin = [](const char* text) { return URL::parse(text)->origin(); };
  // An explicit 443 equals the https default, and host case is ignored. Path, query and fragment
  // play no part.
  EXPECT_EQ(origin("https://APP.pelk.dev"), origin("https://app.pelk.dev:443/welcome?x#y"));
  EXPECT_NE(origin("https://app.pelk.dev"), origin("http://app.pelk.dev"));
  EXPECT_NE(origin("http://127.0.0.1:4321/"), origin("http://127.0.0.1:4322/"));
  // A longer host that merely ends with the same text is a different origin.
  EXPECT_NE(origin("https://app.pelk.dev"), origin("https://xapp.pelk.dev"));
}

TEST(URL, QueryItemsAreDecodedInOrderWithPlusKept) {
  const auto url = URL::parseEncoded("pelk-desktop://cb?a=1&b&c=&a=2&&d=x+y%26z&%41=%e2%82%ac&e=%FF");
  ASSERT_TRUE(url);
  // "+" stays a plus, not a space. "b" without "=" gives no value, while "c=" gives an empty one.
  // The empty item between "&&" is dropped, and names are decoded too ("%41" gives "A").
  EXPECT_EQ(url->queryItems(), (std::vector<URL::QueryItem>{{"a", "1"},
                                                            {"b", std::nullopt},
                                                            {"c", ""},
                                                            {"a", "2"},
                                                            {"d", "x+y&z"},
                                                            {"A", "\xE2\x82\xAC"},
                                                            {"e", "\xFF"}}));
  // A raw query (a request target's) may hold malformed escapes: only those items go.
  EXPECT_EQ(URL::splitQuery("a=%zz&b=1&%=2&c=%4"), (std::vector<URL::QueryItem>{{"b", "1"}}));
  // An empty query yields no items at all, not one empty item.
  EXPECT_TRUE(URL::splitQuery("").empty());
}

TEST(URL, PercentEncodingLeavesOnlyUnreservedCharactersAndDecodingRefusesMalformedEscapes) {
  // Only letters, digits and "-._~" pass through. "+", "/" and the space are escaped, and each
  // byte of a multibyte sequence gets its own escape.
  EXPECT_EQ(percentEncode("a b+~/-._\xC3\xBC"), "a%20b%2B~%2F-._%C3%BC");
  // Decoding accepts lowercase hex ("%2f") and leaves "+" as it is.
  EXPECT_EQ(percentDecode("a%20b%2B~%2f%C3%BC+"), "a b+~/\xC3\xBC+");
  EXPECT_EQ(percentDecode(""), "");
  for (const char* malformed : {"%", "%4", "a%g1", "%%41", "x%4"}) {
    EXPECT_EQ(percentDecode(malformed), std::nullopt) << malformed;
  }
  // All 8 bytes, including NUL and "#", must survive encoding and decoding.
  const std::string bytes("\x00\x01 &=?#\xFF", 8);
  EXPECT_EQ(percentDecode(percentEncode(bytes)), bytes);
}
