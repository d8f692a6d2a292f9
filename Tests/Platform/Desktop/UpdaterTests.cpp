// The update check against feeds served by the fake service on 127.0.0.1.
#include "Platform/Desktop/Updater.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Core/TaskContinuation.h"
#include "Tests/Fakes/FakeService.h"
#include "Tests/Fakes/ScriptedReply.h"
#include "Tests/Support/RunMain.h"

namespace {

using pelk::core::awaitable;
using pelk::core::TaskContinuation;
using pelk::desktop::Updater;
using pelk::fakes::FakeService;
using pelk::fakes::ScriptedReply;
using Kind = Updater::CheckResult::Kind;

// Runs one user-initiated check and returns what the user was told, checking on the way that no
// second check can start while one runs.
awaitable<Updater::CheckResult> check(Updater& updater) {
  // Stays empty until the presenter runs, which also lets the presenter notice a second call.
  std::optional<Updater::CheckResult> shown;
  // The check coroutine waits here until the presenter resumes the continuation.
  co_await pelk::core::withContinuation<void>([&](TaskContinuation<void> continuation) {
    // A shared_ptr lets the presenter lambda capture the continuation by copy.
    auto resume = std::make_shared<TaskContinuation<void>>(std::move(continuation));
    updater.setPresenter([&shown, resume](const Updater::CheckResult& result) {
      EXPECT_FALSE(shown) << "the result was shown twice";
      shown = result;
      // Resumes only while the continuation is still set.
      if (*resume) resume->resume();
    });
    updater.checkForUpdates();
    // This is read straight after the check starts, before the presenter has had a chance to run.
    EXPECT_FALSE(updater.canCheckForUpdates().get()) << "a second check could start while one runs";
    // If this call were not ignored, the presenter's check above or the single-request check in
    // the feed test would fail.
    updater.checkForUpdates();  // ignored
  });
  EXPECT_TRUE(updater.canCheckForUpdates().get()) << "checking stays disabled after the check";
  // By the time the coroutine resumes, the presenter has already filled in the result.
  co_return *shown;
}

// One feed scenario: the status and body the service replies with, the running version, and the
// expected kind, latest version, download address and part of the error text.
struct FeedCase {
  const char* name;
  unsigned status;
  const char* body;
  const char* running;
  Kind kind;
  const char* latest;
  const char* url;
  const char* error;
};

class UpdaterFeedTest : public ::testing::TestWithParam<FeedCase> {};

TEST_P(UpdaterFeedTest, TellsTheUserWhatTheFeedSays) {
  const FeedCase& c = GetParam();
  FakeService service;
  // The reply is scripted before the updater exists, so the first fetch already gets it.
  service.setReply("GET", "/updates/feed.json", ScriptedReply::json(c.status, c.body));
  const auto updater = Updater::create(service.webAppURL() + "/updates/feed.json", "Pelk", c.running);
  ASSERT_TRUE(updater->canCheckForUpdates().get());

  // runMain runs the coroutine and hands back the result the check returned.
  const Updater::CheckResult result = pelk::test::runMain([&]() -> awaitable<Updater::CheckResult> {
    co_return co_await check(*updater);
  });
  EXPECT_EQ(result.kind, c.kind);
  EXPECT_EQ(result.latestVersion, c.latest);
  EXPECT_EQ(result.downloadURL, c.url);
  // An empty error column matches any text, because every string contains the empty substring.
  EXPECT_THAT(result.error, ::testing::HasSubstr(c.error));
  // Exactly one fetch, even though check calls checkForUpdates twice.
  EXPECT_EQ(service.requests("GET", "/updates/feed.json").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Feeds, UpdaterFeedTest,
    ::testing::Values(
        FeedCase{"newer", 200, R"({"version": "1.10.0", "url": "https://pelk.dev/download"})", "1.9.3",
                 Kind::updateAvailable, "1.10.0", "https://pelk.dev/download", ""},
        FeedCase{"same", 200, R"({"version": "1.2"})", "1.2.0", Kind::upToDate, "1.2", "", ""},
        FeedCase{"older", 200, R"({"version": "0.9.9"})", "1.0.0", Kind::upToDate, "0.9.9", "", ""},
        FeedCase{"server_error", 503, R"({"error": "down"})", "1.0.0", Kind::failed, "", "", "status 503"},
        FeedCase{"no_version", 200, R"({"url": "https://pelk.dev"})", "1.0.0", Kind::failed, "", "",
                 "could not be read"},
        FeedCase{"not_json", 200, "<html>", "1.0.0", Kind::failed, "", "", "could not be read"}),
    [](const ::testing::TestParamInfo<FeedCase>& info) { return std::string(info.param.name); });

TEST(UpdaterTest, AFeedThatCannotBeReachedIsReportedAsAFailedCheck) {
  std::string address;
  {
    FakeService gone;
    // The service is destroyed when this block ends, so the address no longer has the service
    // behind it.
    address = gone.webAppURL() + "/feed.json";
  }
  const auto updater = Updater::create(address, "Pelk", "1.0.0");
  const Updater::CheckResult result = pelk::test::runMain([&]() -> awaitable<Updater::CheckResult> {
    co_return co_await check(*updater);
  });
  EXPECT_EQ(result.kind, Kind::failed);
  EXPECT_FALSE(result.error.empty());
}

TEST(UpdaterTest, WithoutAFeedNoCheckCanStart) {
  // A missing feed and an empty feed address both count as having no feed.
  for (const std::optional<std::string>& feed : {std::optional<std::string>(), std::optional<std::string>("")}) {
    const auto updater = Updater::create(feed, "Pelk", "1.0.0");
    EXPECT_FALSE(updater->canCheckForUpdates().get());
    bool shown = false;
    updater->setPresenter([&](const Updater::CheckResult&) { shown = true; });
    pelk::test::runMain([&]() -> awaitable<void> {
      updater->checkForUpdates();
      co_return;
    });
    // Runs any work still pending, so a presenter call queued after runMain would still be caught.
    pelk::test::drainMain();
    EXPECT_FALSE(shown);
  }
}

TEST(UpdaterTest, OrdersVersionsByTheirNumbers) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // Versions are compared number by number, not as text, so 1.10 is newer than 1.9. Missing parts
  // count as zero (1.2 equals 1.2.0), the suffix in 1.2.3-beta does not change the order, and "3"
  // beats "2.99.99" on its first number.
  for (const Case& c : std::vector<Case>{{"1.10", "1.9", 1},
                                         {"1.2", "1.2.0", 0},
                                         {"2.0.0", "10.0.0", -1},
                                         {"1.2.3-beta", "1.2.3", 0},
                                         {"0.1.0", "0.1.1", -1},
                                         {"3", "2.99.99", 1}}) {
    EXPECT_EQ(Updater::compareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    // Swapping the two arguments must flip the sign of the result.
    EXPECT_EQ(Updater::compareVersions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
  }
}

}  // namespace
