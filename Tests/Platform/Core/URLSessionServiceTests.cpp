// The URL session against the fake service (Tests/Fakes) on 127.0.0.1, as the service's front end
// sees its requests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Platform/Core/URLSession.h"
#include "Tests/Fakes/FakeService.h"
#include "Tests/Support/RunMain.h"

using namespace pelk::core;
using pelk::fakes::FakeService;
using pelk::fakes::RecordedRequest;
using pelk::fakes::ScriptedReply;
using pelk::test::runMain;

namespace {

// A POST, PUT or PATCH without a body (the token refresh, marking everything read) still says
// "Content-Length: 0": strict front ends answer 411 to one that gives no length at all, which
// would fail every token refresh. GET and DELETE without a body carry no length, as browsers send
// them.
TEST(URLSessionAtTheService, BodilessRequestsGiveALengthOnlyWhereTheMethodExpectsABody) {
  FakeService service;
  service.setRefreshToken("refresh-1");
  service.scriptNextReply("PUT", "/api/v1/devices/this", ScriptedReply::json(200, "{}"));
  const std::string shares = "/api/v1/organizations/org-ada/share-notifications";
  struct Case {
    std::string method;
    std::string target;
    std::optional<std::string> token;  // absent: the access token of the moment
    std::optional<std::string> contentLength;
  };
  const std::vector<Case> cases = {
      {"POST", "/api/v1/device-refresh", "refresh-1", "0"},
      {"PATCH", shares + "/read-all", std::nullopt, "0"},
      {"PUT", "/api/v1/devices/this", std::nullopt, "0"},
      {"GET", "/api/v1/account", std::nullopt, std::nullopt},
      {"DELETE", shares + "/share-1", std::nullopt, std::nullopt},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    service.clearRequests();
    URLRequest request(service.webAppURL() + c.target, c.method);
    request.headers.add("Authorization", "Bearer " + c.token.value_or(service.accessToken().value_or("")));
    const auto response =
        runMain([&]() -> awaitable<URLResponse> { co_return co_await URLSession::shared()->data(request); });
    EXPECT_EQ(response.statusCode, 200) << response.body;

    const auto received = service.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, c.method);
    EXPECT_EQ(received[0].header("Content-Length"), c.contentLength);
    EXPECT_EQ(received[0].header("Transfer-Encoding"), std::nullopt);
    // No form content type of curl's own for the empty body.
    EXPECT_EQ(received[0].header("Content-Type"), std::nullopt);
    EXPECT_EQ(received[0].body, "");
  }
}

}  // namespace
