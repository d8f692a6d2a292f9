#include <gtest/gtest.h>

#include <boost/asio/strand.hpp>

#include <chrono>
#include <climits>
#include <optional>
#include <string>

#include "Platform/Core/GlobalExecutor.h"
#include "Sources/Realtime/OlderClient/Defaults.h"

namespace pelk::realtime::older::test {
namespace {

using helpers::AnyJSON;
using helpers::JSONArray;
using helpers::JSONObject;

TEST(DefaultsTest, TheProtocolVersionAndTimingsAreTheServersExpectations) {
  EXPECT_EQ(Defaults::vsn, "2.0.0");
  EXPECT_EQ(Defaults::timeoutInterval, 10.0);
  EXPECT_EQ(Defaults::heartbeatInterval, 30.0);
  EXPECT_EQ(Defaults::heartbeatLeeway, std::chrono::milliseconds(10));
}

// The reconnect steps run out after nine attempts, the rejoin steps after three; from there on
// each waits its cap, however long the run of failures.
TEST(DefaultsTest, SteppedBackOffFollowsItsTableThenStaysAtTheCap) {
  struct Case {
    int tries;
    double reconnect;
    double rejoin;
  };
  const Case cases[] = {
      {1, 0.01, 1},  {2, 0.05, 2},  {3, 0.1, 5},   {4, 0.15, 10},   {5, 0.2, 10},     {6, 0.25, 10},
      {7, 0.5, 10},  {8, 1, 10},    {9, 2, 10},    {10, 5, 10},     {11, 5, 10},      {1000, 5, 10},
      {INT_MAX, 5, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tries);
    EXPECT_EQ(Defaults::reconnectSteppedBackOff(c.tries), c.reconnect);
    EXPECT_EQ(Defaults::rejoinSteppedBackOff(c.tries), c.rejoin);
  }
}

TEST(DefaultsTest, AnAttemptNumberBelowOneIsReadAsTheFirstNotOutsideTheTable) {
  for (int tries : {0, -1, INT_MIN}) {
    SCOPED_TRACE(tries);
    EXPECT_EQ(Defaults::reconnectSteppedBackOff(tries), 0.01);
    EXPECT_EQ(Defaults::rejoinSteppedBackOff(tries), 1);
  }
}

TEST(DefaultsTest, EncodeWritesOneCompactFrame) {
  const AnyJSON frame(JSONArray{nullptr, "3", "realtime:room", "phx_join",
                                JSONObject{{"config", JSONObject{{"private", false}}}, {"n", 1}}});
  EXPECT_EQ(Defaults::encode(frame), R"([null,"3","realtime:room","phx_join",{"config":{"private":false},"n":1}])");
  EXPECT_EQ(Defaults::decode(Defaults::encode(frame)), frame);
}

// A frame is an array (an object is accepted too and turned away later, by the message); bare
// values at the top and text that is not JSON are nothing, without a throw.
TEST(DefaultsTest, DecodeReadsArraysAndObjectsAndNothingElse) {
  struct Case {
    const char* text;
    std::optional<AnyJSON> expected;
  };
  const Case cases[] = {
      {R"([null,null,"phoenix","heartbeat",{}])", AnyJSON(JSONArray{nullptr, nullptr, "phoenix", "heartbeat", JSONObject{}})},
      {R"( {"a": [1, 2.5]} )", AnyJSON(JSONObject{{"a", JSONArray{1, 2.5}}})},
      {"[]", AnyJSON(JSONArray{})},
      {R"("phoenix")", std::nullopt},
      {"5", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {"", std::nullopt},
      {"[1,", std::nullopt},
      {"[1] [2]", std::nullopt},
      {"not json", std::nullopt},
      {"\xff\xfe[]", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Defaults::decode(c.text), c.expected);
  }
}

// Every caller gets the same strand, so heartbeats of all clients run one at a time. (Jobs of a
// strand may run on any pool thread, which is why this looks at the queue rather than running
// jobs on it: a strand still busy on a pool thread would run the next test's beats there.)
TEST(DefaultsTest, TheHeartbeatQueueIsOneStrandForTheWholeProcess) {
  const auto queue = Defaults::heartbeatQueue();
  EXPECT_EQ(queue, Defaults::heartbeatQueue());
  EXPECT_NE(queue.target<core::asio::strand<core::asio::any_io_executor>>(), nullptr);
  EXPECT_NE(queue, core::asio::any_io_executor(core::globalExecutor()));
}

}  // namespace
}  // namespace pelk::realtime::older::test
