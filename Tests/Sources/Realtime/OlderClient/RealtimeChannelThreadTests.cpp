/*
 * Stress tests drive a channel from several threads at once against an in-memory transport, with a
 * ManualClock installed as the shared clock for each test and never advanced. In the first test,
 * one thread subscribes and pushes, one rebinds handlers and params, one creates and drops other
 * channels, and one plays the server by scanning the transport's sent frames and writing replies
 * back. Calls to onStrand(client, ...) serve as barriers, and one reads isJoined through it. The
 * second test releases a channel while another thread keeps resending its push.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Sources/Realtime/OlderClient/RealtimeChannel.h"
#include "Tests/Sources/Realtime/OlderClient/InMemoryTransport.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Sources/Realtime/OlderClient/OnStrand.h"

namespace pelk::realtime::older::test {
namespace {

using helpers::JSONObject;

// Builds a server frame in array form: join ref, ref, topic, event, payload. The topic is fixed to
// "realtime:room", and a missing join ref becomes JSON null. For example, frame(nullopt, "",
// "broadcast", p) encodes [null,"","realtime:room","broadcast",p].
std::string frame(const std::optional<std::string>& joinRef, const std::string& ref, const std::string& event,
                  JSONObject payload) {
  return Defaults::encode(helpers::AnyJSON(
      helpers::JSONArray{joinRef ? helpers::AnyJSON(*joinRef) : helpers::AnyJSON(), helpers::AnyJSON(ref),
                         helpers::AnyJSON("realtime:room"), helpers::AnyJSON(event), helpers::AnyJSON(std::move(payload))}));
}

// A channel used from several threads while the server answers from another: every push hears
// its reply once, and (under ThreadSanitizer) no field of the channel or its pushes is touched
// from two threads.
TEST(RealtimeChannelThreads, PublicCallsFromManyThreadsMeetOnTheStrand) {
  auto clock = std::make_shared<pelk::test::ManualClock>();
  pelk::test::SharedClockOverride clockOverride{clock};
  InMemoryTransports transports;
  auto client = RealtimeClient::make("ws://realtime.test/socket", {}, transports.factory(), nullptr);
  std::promise<void> opened;
  client->addOpenCallback([&] { opened.set_value(); });
  client->connect();
  // An empty strand call waits until connect's work has run, so transports.last() is the new
  // transport.
  onStrand(client, [] {});
  auto transport = transports.last();
  transport->open();
  // The wait is bounded by guard, so a connection that never opens fails the test instead of
  // hanging.
  ASSERT_EQ(opened.get_future().wait_for(guard), std::future_status::ready);

  auto channel = client->channel("room");
  onStrand(client, [&] { channel->presence(); });

  constexpr int pushes = 300;
  std::atomic<int> replied{0};
  std::promise<void> allReplied;
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    channel->subscribe();
    for (int i = 0; i < pushes; ++i) {
      // Each push's ok handler counts once, and the 300th reply fulfils allReplied. A duplicate
      // reply would push the count past pushes and fail the final check.
      channel->push("note", JSONObject{{"i", i}}, 1000)->receive(PushStatus::ok, [&](const RealtimeMessage&) {
        if (++replied == pushes) allReplied.set_value();
      });
    }
  });
  threads.emplace_back([&] {
    // Each loop also stops early once done is set, so the threads can be joined as soon as the
    // pushes are answered.
    for (int i = 0; i < 1000 && !done; ++i) {
      channel->on("broadcast", ChannelFilter{"e" + std::to_string(i % 5), std::nullopt, std::nullopt, std::nullopt},
                  [](const RealtimeMessage&) {});
      // Removes a different event name, (i + 2) % 5, from the one just added, so the bindings keep
      // growing and shrinking.
      channel->off("broadcast", {{"event", "e" + std::to_string((i + 2) % 5)}});
      channel->setParams(JSONObject{{"n", i}});
      (void)channel->bindings();
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 100 && !done; ++i) {
      // Only three names, other0 to other2, are reused, so channels with the same topic are
      // created repeatedly. The server ignores them, so their pushes stay unanswered.
      auto other = client->channel("other" + std::to_string(i % 3));
      other->subscribe();
      other->push("note", {}, 5);
      other->unsubscribe();
    }
  });
  threads.emplace_back([&] {
    // The server: answers every join and note of the room, with presence and broadcasts between.
    std::size_t seen = 0;
    int n = 0;
    while (!done) {
      // Takes a snapshot of everything sent; seen marks how far earlier passes got, so each frame
      // is handled once.
      const auto sent = transport->sent();
      for (; seen < sent.size(); ++seen) {
        auto decoded = Defaults::decode(sent[seen]);
        auto message = decoded ? RealtimeMessage::fromFrame(*decoded) : std::nullopt;
        if (!message || message->topic != "realtime:room") continue;
        if (message->event != "phx_join" && message->event != "note") continue;
        // Echoes the join ref and ref so the reply finds its push. A presence diff with one of
        // four keys and a broadcast follow each reply.
        transport->receive(frame(message->joinRef, message->ref, "phx_reply",
                                 JSONObject{{"status", "ok"}, {"response", JSONObject{}}}));
        const std::string key = "u" + std::to_string(n++ % 4);
        transport->receive(frame(std::nullopt, "", "presence_diff",
                                 JSONObject{{"joins", JSONObject{{key, JSONObject{{"metas", helpers::JSONArray{
                                                                          JSONObject{{"phx_ref", key}}}}}}}},
                                            {"leaves", JSONObject{}}}));
        transport->receive(frame(std::nullopt, "", "broadcast", JSONObject{{"event", "e1"}}));
      }
      std::this_thread::yield();
    }
  });

  const auto outcome = allReplied.get_future().wait_for(guard);
  // done is set whatever the outcome, so every thread leaves its loop before the joins below.
  done = true;
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(outcome, std::future_status::ready);
  EXPECT_EQ(replied, pushes);
  EXPECT_TRUE(onStrand(client, [&] { return channel->isJoined(); }));
  client->disconnect();
  onStrand(client, [] {});
}

// A channel may end on any thread while its pushes are still used from others.
TEST(RealtimeChannelThreads, AChannelEndsWhileItsPushIsResentElsewhere) {
  auto clock = std::make_shared<pelk::test::ManualClock>();
  pelk::test::SharedClockOverride clockOverride{clock};
  InMemoryTransports transports;
  auto client = RealtimeClient::make("ws://realtime.test/socket", {}, transports.factory(), nullptr);
  for (int i = 0; i < 100; ++i) {
    auto channel = RealtimeChannel::make("realtime:room", {}, client);
    channel->subscribe();
    auto push = channel->push("note", {}, 10);
    onStrand(client, [] {});
    std::atomic<bool> started{false};
    // started makes sure the resending thread is running before the channel is released.
    std::thread resending([&] {
      started = true;
      for (int k = 0; k < 20; ++k) push->send();
    });
    while (!started) std::this_thread::yield();
    // Releases the test's handle to the channel while the other thread is still resending its
    // push.
    channel.reset();
    resending.join();
    // Waits for whatever the sends and the release queued before the next round.
    onStrand(client, [] {});
  }
  client->disconnect();
  onStrand(client, [] {});
}

}  // namespace
}  // namespace pelk::realtime::older::test
