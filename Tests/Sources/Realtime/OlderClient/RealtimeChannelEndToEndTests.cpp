/*
 * Runs a channel against FakeChannelServer over a real connection instead of the in-process
 * fixture. Callbacks may fire off the test thread, so Signal guards its count with a mutex and
 * lets the test block until the n-th call, bounded by guard. onStrand reads channel state on the
 * client's executor, and runMain runs the send and the clock advance, returning their results.
 * Timers still use the manual clock. The reconnect test must therefore advance it, and only after
 * the reconnect's sleep is queued.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "Platform/Core/Task.h"
#include "Sources/Realtime/OlderClient/RealtimeChannel.h"
#include "Tests/Fakes/FakeChannelServer.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Sources/Realtime/OlderClient/OnStrand.h"

namespace pelk::realtime::older::test {
namespace {

using fakes::ChannelMessage;
using fakes::FakeChannelServer;
using helpers::JSONObject;

// Counts calls and lets a test wait for the n-th.
class Signal {
 public:
  // Counts under the lock and wakes every waiter, so each can recheck its own target.
  void fire() {
    std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  bool waitFor(int count) {
    std::unique_lock lock(mutex_);
    // Returns false if the count is still short when guard runs out, so an assert fails instead of
    // the test hanging.
    return changed_.wait_for(lock, guard, [&] { return count_ >= count; });
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

class RealtimeChannelEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a fresh client pointed at the fake server's realtime path, with an apikey
    // parameter.
    client = RealtimeClient::make(server.httpURL() + "/realtime/v1", {}, JSONObject{{"apikey", "anon-key"}});
  }
  void TearDown() override {
    std::promise<void> closed;
    // Waits, within guard, for the disconnect's completion callback so the client has finished
    // closing before the fixture's members are destroyed.
    client->disconnect(CloseCode::normal, std::nullopt, [&] { closed.set_value(); });
    EXPECT_EQ(closed.get_future().wait_for(guard), std::future_status::ready);
  }

  std::shared_ptr<pelk::test::ManualClock> clock = std::make_shared<pelk::test::ManualClock>();
  // Makes the client's timers follow clock for the fixture's lifetime.
  pelk::test::SharedClockOverride clockOverride{clock};
  FakeChannelServer server;
  std::shared_ptr<RealtimeClient> client;
};

TEST_F(RealtimeChannelEndToEnd, JoinsReceivesChangesAndBroadcastsAndLeaves) {
  server.echoBroadcasts(true);
  Signal subscribed, changes, echoes, closes;
  std::optional<RealtimeMessage> change;  // written before changes fires
  auto channel = client->channel("room", RealtimeChannelOptions{std::nullopt, true, true});
  channel->on("postgres_changes", ChannelFilter{"INSERT", "public", "shares"}, [&](const RealtimeMessage& message) {
    change = message;
    changes.fire();
  });
  channel->on("broadcast", ChannelFilter{"cursor"}, [&](const RealtimeMessage&) { echoes.fire(); });
  channel->onClose([&](const RealtimeMessage&) { closes.fire(); });
  channel->subscribe(std::nullopt, [&](RealtimeSubscribeStates state, std::optional<RealtimeError>) {
    if (state == RealtimeSubscribeStates::subscribed) subscribed.fire();
  });
  ASSERT_TRUE(subscribed.waitFor(1));
  const auto join = server.frameLog().waitFor([](const ChannelMessage& message) { return message.event == "phx_join"; });
  ASSERT_TRUE(join);
  EXPECT_EQ(join->topic, "realtime:room");
  // Read on the client's executor. The server's change below must carry this id in its ids.
  const auto bindingId = onStrand(client, [&] { return channel->bindings().at("postgres_changes").at(0).id; });
  ASSERT_TRUE(bindingId);

  server.emitChange("realtime:room", "INSERT", "shares", {{"id", 1}});
  ASSERT_TRUE(changes.waitFor(1));
  EXPECT_EQ(change->event, "postgres_changes");
  // The binding id is held as a string, so it is parsed with stoll to compare against the JSON
  // integer list.
  EXPECT_EQ(change->payload().at("ids"), helpers::AnyJSON(helpers::JSONArray{std::stoll(*bindingId)}));

  // With echoBroadcasts on, the server sends the cursor broadcast back, and the "cursor" listener
  // counts it.
  const auto sent = pelk::test::runMain([&] { return channel->send(RealtimeListenTypes::broadcast, "cursor", JSONObject{{"x", 1}}); });
  EXPECT_EQ(sent, ChannelResponse::ok);
  ASSERT_TRUE(echoes.waitFor(1));

  channel->unsubscribe();
  ASSERT_TRUE(closes.waitFor(1));
  EXPECT_EQ(onStrand(client, [&] { return channel->state(); }), ChannelState::closed);
  EXPECT_TRUE(server.frameLog().waitFor([](const ChannelMessage& message) { return message.event == "phx_leave"; }));
  // Checked after the leave frame, so a second close callback would have had time to show.
  EXPECT_EQ(closes.count(), 1);
}

TEST_F(RealtimeChannelEndToEnd, ADroppedSocketErrorsTheChannelWhichRejoinsOnceAfterTheReopen) {
  Signal subscribed, socketCloses;
  auto channel = client->channel("room");
  channel->subscribe(std::nullopt, [&](RealtimeSubscribeStates state, std::optional<RealtimeError>) {
    if (state == RealtimeSubscribeStates::subscribed) subscribed.fire();
  });
  ASSERT_TRUE(subscribed.waitFor(1));
  // Registered after the join, so it counts only the drop below.
  client->addCloseCallback([&] { socketCloses.fire(); });

  server.dropConnections();
  ASSERT_TRUE(socketCloses.waitFor(1));
  EXPECT_EQ(onStrand(client, [&] { return channel->state(); }), ChannelState::errored);
  // The reconnect waits on the manual clock: let it run once it is queued.
  for (auto waited = std::chrono::milliseconds(0); clock->pendingSleeps() == 0 && waited < guard;
       waited += std::chrono::milliseconds(5)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // 0.01 s covers the first reconnect delay.
  pelk::test::runMain([&] { return clock->advance(core::seconds(0.01)); });

  ASSERT_TRUE(subscribed.waitFor(2));
  EXPECT_EQ(onStrand(client, [&] { return channel->state(); }), ChannelState::joined);
  // Two upgrades and two joins: one reopen and exactly one rejoin.
  EXPECT_EQ(server.upgrades().size(), 2u);
  int joins = 0;
  for (const auto& frame : server.frameLog().messages()) joins += frame.event == "phx_join" ? 1 : 0;
  EXPECT_EQ(joins, 2);
  client->removeAllCallbacks();  // they refer to this test's locals
}

}  // namespace
}  // namespace pelk::realtime::older::test
