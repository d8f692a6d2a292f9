// Header collections to and from dictionaries, their overlays, and query items added to URLs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Platform/Core/Result.h"
#include "Sources/Helpers/HTTPFieldNames.h"
#include "Sources/Helpers/HTTPFieldsUtilities.h"
#include "Sources/Helpers/ResultAccessors.h"
#include "Sources/Helpers/URLQueryItems.h"

namespace pelk::helpers {
namespace {

using http_types::HTTPField;
using http_types::HTTPFields;
using ::testing::ElementsAre;
using ::testing::Pair;

HTTPField::Name name(const char* text) { return *HTTPField::Name::make(text); }

// The fields as (name as written, value) pairs, in order.
std::vector<std::pair<std::string, std::string>> listed(const HTTPFields& fields) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const HTTPField& field : fields) out.emplace_back(field.name().rawName(), field.value());
  return out;
}

TEST(HTTPFieldsDictionary, LaterFieldWinsAndLetterCaseKeepsNamesApart) {
  EXPECT_THAT(dictionary(HTTPFields{{name("X-A"), "1"}, {name("X-A"), "2"}}), ElementsAre(Pair("X-A", "2")));
  EXPECT_THAT(dictionary(HTTPFields{{name("X-A"), "1"}, {name("x-a"), "2"}}),
              ElementsAre(Pair("X-A", "1"), Pair("x-a", "2")));
  EXPECT_THAT(listed(makeHTTPFields({{"apikey", "k"}, {"Authorization", "Bearer t"}})),
              ElementsAre(Pair("Authorization", "Bearer t"), Pair("apikey", "k")));
}

// Dictionaries come from servers and callers: a name that is not a token is dropped rather than
// stopping the process, and no value reaches a transport with a line break or NUL in it.
TEST(HTTPFieldsDictionary, EntriesThatCouldInjectHeadersAreDroppedOrMadeLegal) {
  const HTTPFieldDictionary hostile = {
      {"X-Injected\r\nEvil", "1"},
      {"", "empty name"},
      {"Bad Name", "space"},
      {":path", "/pseudo"},
      {"X-Value", std::string("a\r\nSet-Cookie: b\0c", 18)},
      {"X-Ok", "fine"},
  };
  const HTTPFields fields = makeHTTPFields(hostile);
  EXPECT_THAT(listed(fields), ElementsAre(Pair("X-Ok", "fine"), Pair("X-Value", "a  Set-Cookie: b c")));
  for (const auto& [fieldName, value] : dictionary(fields)) {
    EXPECT_EQ(value.find_first_of(std::string("\r\n\0", 3)), std::string::npos) << fieldName;
  }
}

TEST(HTTPFieldsMerge, OtherCollectionReplacesEveryFieldOfItsNames) {
  const HTTPFields base{{name("A"), "1"}, {name("B"), "1"}, {name("b"), "2"}, {name("C"), "1"}};
  const HTTPFields overlay{{name("b"), "3"}, {name("D"), "1"}, {name("D"), "2"}};
  const HTTPFields merged = merging(base, overlay);
  EXPECT_THAT(listed(merged), ElementsAre(Pair("A", "1"), Pair("b", "3"), Pair("C", "1"), Pair("D", "2")));
  HTTPFields inPlace = base;
  merge(inPlace, overlay);
  EXPECT_EQ(inPlace, merged);
  EXPECT_EQ(listed(base).size(), 4u);  // merging leaves its argument alone
}

TEST(HTTPFieldsAppendOrUpdate, ReplacesTheItemWithTheSameKeyOrAppends) {
  struct Case {
    std::optional<std::string> current;
    std::string value;
    std::string separator;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a=1,b=2", "a=9", ",", "a=9,b=2"},
      {"a=1,b=2", "b=3", ",", "a=1,b=3"},
      {"a=1,b=2", "c", ",", "a=1,b=2,c"},
      {std::nullopt, "c", ",", "c"},
      {"ab=1,a=2", "a=3", ",", "ab=1,a=3"},  // the key is matched with its "=", not as a prefix
      {"a=1,,a=2", "a=5", ",", "a=5,,a=2"},  // the first match only; empty items kept
      {"a=1", "=x=y", ",", "a=1,=x=y"},      // key "x": no item begins "x="
      {"a=1; b=2", "b=7", "; ", "a=1; b=7"},
      {"x=1", "===", ",", "x=1,==="},        // no key at all: appended
  };
  for (const Case& c : cases) {
    HTTPFields fields;
    if (c.current) fields.setValue(name("X-List"), *c.current);
    appendOrUpdate(fields, name("x-list"), c.value, c.separator);
    EXPECT_EQ(fields.value(name("X-List")), c.expected) << c.current.value_or("(none)") << " + " << c.value;
    EXPECT_EQ(fields.size(), 1u);
  }
}

TEST(HTTPFieldNames, BackendHeaderNamesAsWritten) {
  EXPECT_EQ(xClientInfo().rawName(), "X-Client-Info");
  EXPECT_EQ(xRegion().rawName(), "x-region");
  EXPECT_EQ(xRelayError().rawName(), "x-relay-error");
  EXPECT_EQ(&xClientInfo(), &xClientInfo());
}

TEST(URLQueryItems, AppendEncodesEachItemAndKeepsWhatIsThere) {
  struct Case {
    std::string url;
    std::vector<QueryItem> items;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"https://h/p?z=1", {{"a b", "x&y"}, {"k", std::nullopt}}, "https://h/p?z=1&a%20b=x%26y&k"},
      {"https://h/p", {}, "https://h/p"},
      {"https://h/p?", {}, "https://h/p?"},
      {"https://h/p", {{"k", "v"}}, "https://h/p?k=v"},
      {"https://h/p?", {{"k", "v"}}, "https://h/p?k=v"},
      {"https://h/p#frag", {{"k", "v"}}, "https://h/p?k=v#frag"},
      {"https://h/p?a=1#frag", {{"a", "2"}}, "https://h/p?a=1&a=2#frag"},
      {"https://h", {{"k", ""}}, "https://h?k="},
      // Only letters, digits and -._~/? stay as they are; UTF-8 is encoded byte by byte.
      {"https://h/", {{"q", "a/b?c-d.e_f~g"}}, "https://h/?q=a/b?c-d.e_f~g"},
      {"https://h/", {{"s", ":#[]@!$&'()*+,;= %\xC3\xA9"}},
       "https://h/?s=%3A%23%5B%5D%40%21%24%26%27%28%29%2A%2B%2C%3B%3D%20%25%C3%A9"},
      {"https://h/?x=%41", {{"y", "1"}}, "https://h/?x=%41&y=1"},
      // An IPv6 host, user information, an empty trailing item and a "?" in the fragment.
      {"http://[::1]:8080/p?#f", {{"k", "v"}}, "http://[::1]:8080/p?k=v#f"},
      {"https://u:p@h/p?x#f", {{"k", "v"}}, "https://u:p@h/p?x&k=v#f"},
      {"https://h/p?a=1&", {{"k", "v"}}, "https://h/p?a=1&&k=v"},
      {"https://h/p#a?b", {{"k", "v"}}, "https://h/p?k=v#a?b"},
  };
  for (const Case& c : cases) {
    const core::URL url = *core::URL::parse(c.url);
    EXPECT_EQ(appendingQueryItems(url, c.items).string(), c.expected) << c.url;
    core::URL inPlace = url;
    appendQueryItems(inPlace, c.items);
    EXPECT_EQ(inPlace.string(), c.expected) << c.url;
  }
}

// Every byte value survives as a name and as a value: the query reads back as the items given.
TEST(URLQueryItems, EveryByteValueReadsBack) {
  std::string every;
  for (int byte = 0; byte < 256; ++byte) every += static_cast<char>(byte);
  const core::URL url = appendingQueryItems(*core::URL::parse("https://h/p?a=1"), {{every, every}, {every, std::nullopt}});
  ASSERT_TRUE(url.rawQuery());
  EXPECT_EQ(core::URL::splitQuery(*url.rawQuery()),
            (std::vector<QueryItem>{{"a", "1"}, {every, every}, {every, std::nullopt}}));
}

TEST(URLQueryItems, AppendOrUpdateReplacesTheFirstItemOfTheExactName) {
  std::vector<QueryItem> items = {{"a", "1"}, {"b", std::nullopt}, {"a", "3"}};
  appendOrUpdate(items, {"a", "2"});
  appendOrUpdate(items, {"A", "4"});
  appendOrUpdate(items, {"b", "5"});
  EXPECT_EQ(items, (std::vector<QueryItem>{{"a", "2"}, {"b", "5"}, {"a", "3"}, {"A", "4"}}));
}

TEST(ResultAccessors, ValueOrErrorOfEitherCase) {
  using R = core::Result<int, std::string>;
  EXPECT_EQ(successValue(R::success(3)), 3);
  EXPECT_EQ(failureError(R::success(3)), std::nullopt);
  EXPECT_EQ(successValue(R::failure("no")), std::nullopt);
  EXPECT_EQ(failureError(R::failure("no")), "no");
}

}  // namespace
}  // namespace pelk::helpers
