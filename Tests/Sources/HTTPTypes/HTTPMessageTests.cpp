/*
 * Checks the HTTP message value types. Methods and statuses are small comparable values. Responses
 * and requests keep their pseudo-header fields in storage that copies share, and a copy takes its
 * own storage on the first change. A request's scheme, authority and path map to and from a URL.
 * Several tests change one copy and check the other is untouched, and the last does so from two
 * threads, while the death test checks that broken preconditions abort with a readable message.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Core/URL.h"
#include "Sources/HTTPTypes/HTTPRequest.h"
#include "Sources/HTTPTypes/HTTPResponse.h"
#include "Sources/HTTPTypes/JSONText.h"

using pelk::core::URL;
using pelk::http_types::HTTPField;
using pelk::http_types::HTTPFields;
using pelk::http_types::HTTPRequest;
using pelk::http_types::HTTPResponse;
using pelk::http_types::encodeJSONText;

namespace {

using Method = HTTPRequest::Method;
using Status = HTTPResponse::Status;

// Dereferences the parse result unchecked, so callers pass only texts that parse as URLs.
URL url(const char* text) { return *URL::parse(text); }

// Another thread changes its copy of a new value (so copying the shared pseudo-header storage) and
// lets go of the shared storage; this thread then finds the storage its own and changes it in
// place. Nothing else orders the two (the flag only times them): the storage's hand-over must.
template <class Make, class ChangeThere, class ChangeHere>
void changeOnTwoThreads(Make make, ChangeThere changeThere, ChangeHere changeHere) {
  // Twenty rounds give the threads repeated chances to overlap, each round from a fresh value
  // shared only with the copy the other thread captures.
  for (int round = 0; round < 20; ++round) {
    auto value = make();
    std::atomic<bool> changed{false};
    std::thread other([copy = value, &changed, &changeThere]() mutable {
      changeThere(copy);
      changed.store(true, std::memory_order_relaxed);
    });
    while (!changed.load(std::memory_order_relaxed)) std::this_thread::yield();
    // By now changeThere has made its own storage and dropped its share, so this change finds the
    // storage unshared and writes in place.
    changeHere(value);
    // Joining ends the thread, and with it the captured copy, before value leaves scope and the
    // next round starts.
    other.join();
  }
}

}  // namespace

// Methods are any non-empty token, compared byte for byte, so lowercase "get" is accepted as a
// method of its own, unequal to GET.
TEST(HTTPRequestMethod, IsAnyTokenComparedExactly) {
  const auto lower = Method::make("get");
  ASSERT_TRUE(lower.has_value());
  EXPECT_NE(*lower, Method::get());
  EXPECT_EQ(*Method::make("GET"), Method::get());
  EXPECT_EQ(Method::delete_().rawValue(), "DELETE");
  EXPECT_FALSE(Method::make("").has_value());
  EXPECT_FALSE(Method::make("G T").has_value());
}

// Statuses compare and hash by code alone; the phrase shows only in description and reasonPhrase,
// and an empty phrase still leaves the space after the code.
TEST(HTTPResponseStatus, ComparesByCodeAndLegalisesItsPhrase) {
  const Status missing(404, "Missing");
  EXPECT_EQ(missing, Status::notFound());
  EXPECT_EQ(missing.hashValue(), Status::notFound().hashValue());
  EXPECT_EQ(missing.description(), "404 Missing");
  EXPECT_EQ(Status(200).description(), "200 ");
  EXPECT_EQ(Status::continue_().reasonPhrase(), "Continue");
  EXPECT_EQ(Status::httpVersionNotSupported().code(), 505);

  // The third phrase is split into two literals so that "b" is not read into the preceding hex
  // escape; its control byte and its three-byte sequence each become one space, giving "a  b",
  // while the second row's two-byte sequence and the tab are kept.
  const std::vector<std::pair<std::string, std::string>> phrases = {
      {"Bad\x01Thing", "Bad Thing"},
      {"Caf\xC3\xA9", "Caf\xC3\xA9"},
      {"a\x01\xE2\x82\xAC"
       "b",
       "a  b"},
      {"tab\there", "tab\there"},
      // Bytes that are not UTF-8 (a Latin-1 phrase off the wire, a cut sequence) are no text:
      // each ill-formed run becomes one space, so the phrase can be written as JSON.
      {"R\xE9ussi", "R ussi"},
      {"cut\xE2\x82", "cut "},
  };
  for (const auto& [given, legal] : phrases) EXPECT_EQ(Status(500, given).reasonPhrase(), legal) << given;
  // The phrase is already legalised when the Status is made, so writing the response as JSON text
  // does not throw.
  EXPECT_NO_THROW(encodeJSONText(HTTPResponse(Status(200, "R\xE9ussi"))));

  // Kinds follow the hundreds, from 100 to 199 informational up to 500 to 599 server error; codes
  // below 100 or from 600 to 999 can be made but are of invalid kind.
  const std::vector<std::pair<int, Status::Kind>> kinds = {
      {0, Status::Kind::invalid},       {99, Status::Kind::invalid},      {100, Status::Kind::informational},
      {299, Status::Kind::successful},  {301, Status::Kind::redirection}, {404, Status::Kind::clientError},
      {599, Status::Kind::serverError}, {600, Status::Kind::invalid},     {999, Status::Kind::invalid},
  };
  for (const auto& [code, kind] : kinds) EXPECT_EQ(Status(code).kind(), kind) << code;
}

TEST(HTTPResponse, KeepsTheStatusAsThreeDigitsAndIgnoresThePhraseInEquality) {
  // The status is kept in the ":status" pseudo-header as three digits, so 7 is stored as "007" and
  // read back as code 7.
  HTTPResponse response(Status(7));
  EXPECT_EQ(response.pseudoHeaderFields().status().value(), "007");
  EXPECT_EQ(response.status().code(), 7);

  const HTTPFields fields{{HTTPField::Name::contentType(), "text/plain"}};
  // a and b differ only in phrase: they compare and hash equal, yet description shows b's own
  // phrase.
  const HTTPResponse a(Status(200, "OK"), fields);
  const HTTPResponse b(Status(200, "Fine"), fields);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hashValue(), b.hashValue());
  EXPECT_EQ(b.description(), "200 Fine");
  EXPECT_NE(a, HTTPResponse(Status(201, "OK"), fields));

  // The copy shares a's storage until setStatus, which must copy it first; a keeps both code 200
  // and its phrase "OK".
  HTTPResponse copy = a;
  copy.setStatus(Status::notFound());
  EXPECT_EQ(a.status().code(), 200);
  EXPECT_EQ(a.status().reasonPhrase(), "OK");
  EXPECT_EQ(copy.description(), "404 Not Found");
}

TEST(HTTPRequest, DescribesItselfAndIsCopiedOnWrite) {
  // description is "(METHOD) " then scheme and "://", authority and path as present: with no
  // scheme the "://" goes too, and with neither scheme nor authority only the path remains.
  HTTPRequest request(Method::get(), "s", "a", "/p?q");
  EXPECT_EQ(request.description(), "(GET) s://a/p?q");
  EXPECT_EQ(HTTPRequest(Method::post(), std::nullopt, std::nullopt, "*").description(), "(POST) *");

  const HTTPRequest original = request;
  request.setPath("/other");
  request.setMethod(Method::put());
  request.setScheme(std::nullopt);
  request.headerFields().append(HTTPField(HTTPField::Name::host(), "a"));
  EXPECT_EQ(original.description(), "(GET) s://a/p?q");
  EXPECT_TRUE(original.headerFields().empty());
  EXPECT_EQ(request.description(), "(PUT) a/other");
  EXPECT_NE(request, original);
}

// The scheme is expected as written, the text before the first colon, so "HTTPS" keeps its case;
// user info and fragment are dropped, percent escapes kept, an empty path becomes "/", an empty
// port loses its colon, and without an authority the rest is the path.
TEST(HTTPRequest, TakesItsPartsFromAURLAsWritten) {
  struct Case {
    const char* url;
    std::optional<std::string> authority;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"https://user:pw@example.com:8080?q=1#frag", "example.com:8080", "/?q=1"},
      {"https://example.com", "example.com", "/"},
      {"HTTPS://example.com/a%2fb/c?x=%20", "example.com", "/a%2fb/c?x=%20"},
      {"http://[::1]:80/p", "[::1]:80", "/p"},
      {"http://example.com:/p", "example.com", "/p"},
      {"mailto:a@b", std::nullopt, "a@b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const HTTPRequest request(Method::get(), url(c.url));
    EXPECT_EQ(request.scheme(), std::string(c.url).substr(0, std::string(c.url).find(':')));
    EXPECT_EQ(request.authority(), c.authority);
    EXPECT_EQ(request.path(), c.path);
    EXPECT_FALSE(request.extendedConnectProtocol().has_value());
  }
}

// url() has a value only when the parts make one: CONNECT needs an extended protocol first, and a
// "*" path, a missing scheme or path bytes above 0x7F give none.
TEST(HTTPRequest, HasAURLOnlyWhenItsPartsMakeOne) {
  HTTPRequest request(Method::get(), "https", "example.com", "/p?q");
  ASSERT_TRUE(request.url().has_value());
  EXPECT_EQ(request.url()->string(), "https://example.com/p?q");

  HTTPRequest connect(Method::connect(), "https", "example.com", "/");
  EXPECT_FALSE(connect.url().has_value());
  connect.setExtendedConnectProtocol("websocket");
  EXPECT_TRUE(connect.url().has_value());

  EXPECT_FALSE(HTTPRequest(Method::options(), "https", "example.com", "*").url().has_value());
  EXPECT_FALSE(HTTPRequest(Method::get(), std::nullopt, "example.com", "/").url().has_value());
  EXPECT_FALSE(HTTPRequest(Method::get(), "https", "example.com", "/caf\xC3\xA9").url().has_value());

  // Setting no URL clears scheme, authority and path together; setting one fills all three again,
  // the port staying in the authority.
  request.setURL(std::nullopt);
  EXPECT_FALSE(request.scheme() || request.authority() || request.path());
  request.setURL(url("http://other:81/x"));
  EXPECT_EQ(request.description(), "(GET) http://other:81/x");
}

// The threadsafe style runs each death statement in a freshly started process; each check matches
// part of the message written as the process stops.
TEST(HTTPMessageDeathTest, BrokenPreconditionsStopTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(Status(1000), "0 to 999");
  EXPECT_DEATH(Status(-1), "0 to 999");
  HTTPResponse response(Status::ok());
  // The pseudo-header setters check both name and value: a two-digit status, a field named for
  // another pseudo-header and a method that is no token each stop the process.
  EXPECT_DEATH(response.pseudoHeaderFields().setStatus(HTTPField(*HTTPField::Name::parsed(":status"), "20")),
               "\":status\"");
  HTTPRequest request(Method::get(), "https", "a", "/");
  EXPECT_DEATH(request.pseudoHeaderFields().setPath(HTTPField(*HTTPField::Name::parsed(":scheme"), "/")),
               "another name");
  EXPECT_DEATH(request.pseudoHeaderFields().setMethod(HTTPField(*HTTPField::Name::parsed(":method"), "G T")),
               "\":method\"");
}

TEST(HTTPMessage, TwoThreadsEachChangeTheirOwnCopyOfThePseudoHeaderFields) {
  changeOnTwoThreads([] { return HTTPRequest(Method::get(), "https", "example.com", "/"); },
      [](HTTPRequest& copy) { copy.setPath("/there"); },
      [&](HTTPRequest& value) {
        value.setPath("/here");
        EXPECT_EQ(value.path(), "/here");
      });
  changeOnTwoThreads([] { return HTTPResponse(Status::ok()); },
      [](HTTPResponse& copy) { copy.setStatus(Status::notFound()); },
      [&](HTTPResponse& value) {
        value.setStatus(Status::created());
        EXPECT_EQ(value.status().reasonPhrase(), "Created");
      });
}
