// The HTTP client layer with a recording fetch: the transport request it builds, the order of
// its interceptor chain, and replies that are not HTTP replies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Core/URLError.h"
#include "Sources/Helpers/HTTPClient.h"
#include "Tests/Support/RunMain.h"

namespace pelk::helpers {
namespace {

using http_types::HTTPField;
using http_types::HTTPFields;
using Method = HTTPRequest::Method;
using ::testing::ElementsAre;
using ::testing::Pair;

// The dereference relies on every text passed here being a valid field name.
HTTPField::Name name(const char* text) { return *HTTPField::Name::make(text); }

// make returns empty for text that is not an absolute URL, and the dereference relies on callers
// never passing such text.
HTTPRequest request(std::string url = "https://example.com/api", Method method = Method::get()) {
  return *HTTPRequest::make(url, std::move(method));
}

// Copies the transport header fields in their iteration order, so tests compare order as well as
// content.
std::vector<std::pair<std::string, std::string>> listed(const core::HeaderFields& fields) {
  return {fields.begin(), fields.end()};
}

// A fetch that records the requests it gets (and, through `events`, when) and answers with a
// fixed reply.
struct RecordingFetch {
  // Held through shared_ptr so that the test and the closure copied into the client see the same
  // lists.
  std::shared_ptr<std::vector<std::string>> events = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::vector<core::URLRequest>> requests = std::make_shared<std::vector<core::URLRequest>>();
  // Defaults to a bare 200 reply. Because the pointer is shared, edits the test makes to it reach
  // the closure.
  std::shared_ptr<core::URLResponse> reply = [] {
    auto response = std::make_shared<core::URLResponse>();
    response->statusCode = 200;
    return response;
  }();
  // Copied into the closure by value when fetch() runs, so it has to be set before that call. When
  // true, the fetch answers with the body and no reply object.
  bool answersWithoutHTTPReply = false;

  HTTPClient::Fetch fetch() const {
    return [events = events, requests = requests, reply = reply,
            none = answersWithoutHTTPReply](core::URLRequest sent) -> core::awaitable<HTTPClient::FetchResult> {
      events->push_back("fetch " + sent.url);
      requests->push_back(sent);
      // The body is always "body", and the reply pointer is null when answersWithoutHTTPReply was
      // set.
      co_return HTTPClient::FetchResult{"body", none ? nullptr : reply};
    };
  }
};

// Records what it sees, tags the request on the way in and the response on the way out.
class TaggingInterceptor final : public HTTPClientInterceptor {
 public:
  TaggingInterceptor(std::string tag, std::shared_ptr<std::vector<std::string>> events)
      : tag_(std::move(tag)), events_(std::move(events)) {}

  // Appends its tag to X-Path before passing the request on, and to the body after the rest of the
  // chain returns. The final values therefore record the order in which interceptors ran.
  core::awaitable<HTTPResponse> intercept(HTTPRequest request, Next next) const override {
    events_->push_back(tag_ + " request " + request.headers.value(name("X-Path")).value_or(""));
    request.headers.setValue(name("X-Path"), request.headers.value(name("X-Path")).value_or("") + tag_);
    // next runs the remaining interceptors and then the fetch. If it throws, the response event is
    // never recorded and the error passes on.
    auto rest = next(std::move(request));
    HTTPResponse response = co_await std::move(rest);
    events_->push_back(tag_ + " response " + response.data);
    response.data += tag_;
    co_return response;
  }

 private:
  std::string tag_;
  std::shared_ptr<std::vector<std::string>> events_;
};

// Runs the send on the main executor until it finishes, then returns its response or rethrows its
// error.
HTTPResponse send(HTTPClient& client, HTTPRequest sent) {
  return test::runMain([&]() -> core::awaitable<HTTPResponse> {
    auto pending = client.send(std::move(sent));
    co_return co_await std::move(pending);
  });
}

TEST(HTTPClient, WithoutInterceptorsFetchesOnceWithTheBuiltRequest) {
  RecordingFetch fetch;
  // Set-Cookie and set-cookie end up as one field under a case-insensitive name, with their values
  // joined by a comma and space.
  fetch.reply->headers = {{"Content-Type", "text/plain"}, {"Set-Cookie", "a=1"}, {"set-cookie", "b=2"}};
  fetch.reply->statusCode = 201;
  HTTPClient client(fetch.fetch(), {});
  const HTTPResponse response = send(client, request("https://example.com/api?x=1"));
  ASSERT_EQ(fetch.requests->size(), 1u);
  EXPECT_EQ(fetch.requests->front().url, "https://example.com/api?x=1");
  EXPECT_EQ(fetch.requests->front().method, "GET");
  EXPECT_EQ(response.statusCode, 201);
  EXPECT_EQ(response.data, "body");
  // The transport's reply object itself is kept, compared here by pointer.
  EXPECT_EQ(response.underlyingResponse, fetch.reply);
  // As a transport's header dictionary holds them: one field per name, repeats joined.
  EXPECT_EQ(response.headers.value(name("content-type")), "text/plain");
  EXPECT_EQ(response.headers.values(name("Set-Cookie")), std::vector<std::string>{"a=1, b=2"});
}

TEST(HTTPClient, FirstInterceptorSeesTheRequestFirstAndTheResponseLast) {
  RecordingFetch fetch;
  HTTPClient client(fetch.fetch(), {std::make_shared<TaggingInterceptor>("A", fetch.events),
                                    std::make_shared<TaggingInterceptor>("B", fetch.events)});
  const HTTPResponse response = send(client, request());
  // A forwards an empty X-Path and B sees "A", so the fetch gets "AB". On the way back B appends
  // first, giving "bodyBA".
  EXPECT_THAT(*fetch.events, ElementsAre("A request ", "B request A", "fetch https://example.com/api",
                                         "B response body", "A response bodyB"));
  EXPECT_EQ(fetch.requests->front().headers.value("X-Path"), "AB");
  EXPECT_EQ(response.data, "bodyBA");
}

TEST(HTTPClient, AFetchWithoutAnHTTPReplyFailsAsABadServerResponse) {
  RecordingFetch fetch;
  fetch.answersWithoutHTTPReply = true;
  HTTPClient client(fetch.fetch(), {std::make_shared<TaggingInterceptor>("A", fetch.events)});
  try {
    send(client, request());
    FAIL() << "no error";
  } catch (const core::URLError& error) {
    EXPECT_EQ(error.code(), core::URLError::Code::badServerResponse);
  }
  // The error passed out through the interceptor, which saw no response.
  EXPECT_THAT(*fetch.events, ElementsAre("A request ", "fetch https://example.com/api"));
}

TEST(HTTPClient, FetchErrorsLeaveTheChainUnchanged) {
  HTTPClient client(
      [](core::URLRequest) -> core::awaitable<HTTPClient::FetchResult> {
        // The throw ends the coroutine with the error. The co_return is never reached and only
        // makes the lambda a coroutine.
        throw core::URLError(core::URLError::Code::timedOut, "took too long");
        co_return HTTPClient::FetchResult{};
      },
      {std::make_shared<TaggingInterceptor>("A", std::make_shared<std::vector<std::string>>())});
  try {
    send(client, request());
    FAIL() << "no error";
  } catch (const core::URLError& error) {
    // The fetch's error reaches the caller with its code and message unchanged.
    EXPECT_EQ(error.code(), core::URLError::Code::timedOut);
    EXPECT_STREQ(error.what(), "took too long");
  }
}

TEST(HTTPRequestURLRequest, ContentTypeOnlyForABodyAndOnlyWhenAbsent) {
  struct Case {
    std::optional<std::string> body;
    HTTPFields headers;
    std::vector<std::pair<std::string, std::string>> expected;
  };
  // application/json is added for any body, even an empty one, but not when there is no body. An
  // existing Content-Type in any letter case is kept with its own spelling.
  const std::vector<Case> cases = {
      {"{}", {}, {{"Content-Type", "application/json"}}},
      {"", {}, {{"Content-Type", "application/json"}}},
      {std::nullopt, {}, {}},
      {"x", {{name("content-type"), "text/plain"}}, {{"content-type", "text/plain"}}},
      {"x", {{name("CONTENT-TYPE"), "text/plain"}}, {{"CONTENT-TYPE", "text/plain"}}},
      {std::nullopt, {{name("Content-Type"), "text/plain"}}, {{"Content-Type", "text/plain"}}},
  };
  for (const Case& c : cases) {
    HTTPRequest sent = request();
    sent.body = c.body;
    sent.headers = c.headers;
    const core::URLRequest built = sent.urlRequest();
    EXPECT_EQ(built.body, c.body);
    EXPECT_EQ(listed(built.headers), c.expected) << c.body.value_or("(no body)");
  }
  // A transport keeps one field per name: the later value, at the place of the first.
  HTTPRequest repeated = request();
  // X-A: 1 and x-a: 2 collapse into one field named x-a with value 2, placed ahead of B where X-A
  // first stood.
  repeated.headers = {{name("X-A"), "1"}, {name("B"), "b"}, {name("x-a"), "2"}};
  EXPECT_THAT(listed(repeated.urlRequest().headers), ElementsAre(Pair("x-a", "2"), Pair("B", "b")));
}

TEST(HTTPRequestURLRequest, QueryMethodAndTimeOut) {
  // The query items are appended after the URL's own query and percent-encoded, and an item
  // without a value is written as its bare name.
  HTTPRequest sent = *HTTPRequest::make("https://h/p?z=1", Method::patch(), {{"a b", "x&y"}, {"k", std::nullopt}},
                                        {}, std::nullopt, 2.5);
  const core::URLRequest built = sent.urlRequest();
  EXPECT_EQ(built.url, "https://h/p?z=1&a%20b=x%26y&k");
  EXPECT_EQ(built.method, "PATCH");
  // The timeout is given in seconds, so 2.5 becomes 2500 ms, and a request made without one gets
  // 60.
  EXPECT_EQ(built.timeout, std::chrono::milliseconds(2500));
  EXPECT_EQ(sent.url.string(), "https://h/p?z=1");  // the record keeps its URL without the query
  EXPECT_EQ(request().timeoutInterval, 60);
  EXPECT_EQ(request().urlRequest().timeout, std::chrono::seconds(60));
  EXPECT_FALSE(HTTPRequest::make("not a url", Method::get()));
}

// A record is made from any absolute URL text, whatever bytes its escapes stand for: the same
// texts urlRequest() builds when a query item holds such bytes.
TEST(HTTPRequestMake, TakesEveryAbsoluteURLAndNothingElse) {
  const std::vector<std::string> valid = {
      "https://h/p?x=%FF",
      "https://h/p?x=%00&y=%C3",
      "https://h/a%FFb",
      "http://[::1]:8080/p?#f",
      "https://u:p@h/p?q#frag",
  };
  for (const std::string& url : valid) {
    const auto made = HTTPRequest::make(url, Method::get());
    ASSERT_TRUE(made) << url;
    EXPECT_EQ(made->url.string(), url);
  }
  HTTPRequest binary = request("https://h/p");
  // The value holds byte FF and a NUL. Both are percent-encoded, and make accepts the resulting
  // text again.
  binary.query = {{"k", std::string("\xFF\0", 2)}};
  const std::string built = binary.urlRequest().url;
  EXPECT_EQ(built, "https://h/p?k=%FF%00");
  EXPECT_TRUE(HTTPRequest::make(built, Method::get())) << built;
  // Refused texts: an empty text, a text that is not a URL, an escape with non-hex digits, and an
  // escape cut short.
  for (const char* url : {"", "not a url", "https://h/%zz", "https://h/p?x=%F"}) {
    EXPECT_FALSE(HTTPRequest::make(url, Method::get())) << url;
  }
}

TEST(HTTPResponseDecoded, DecodesTheBodyAndPassesDecoderErrorsOn) {
  RecordingFetch fetch;
  HTTPResponse response(R"({"message": "ok"})", fetch.reply);
  using Texts = std::map<std::string, std::string>;
  EXPECT_EQ(response.decoded<Texts>(), (Texts{{"message", "ok"}}));
  // A body that is not complete JSON makes decoded throw the decoder's DecodingError.
  response.data = "{";
  EXPECT_THROW(response.decoded<Texts>(), core::DecodingError);
}

}  // namespace
}  // namespace pelk::helpers
