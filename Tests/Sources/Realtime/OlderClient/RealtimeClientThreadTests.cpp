/*
 * Drives one client from five threads at once. Four threads take refs, push frames and call
 * connect, while a fifth adds message callbacks, calls setAuth and withdraws an unknown ref. After
 * all threads have joined, the checks run on the strand through onStrand. They require distinct
 * refs, every frame buffered, the last token kept, and each pusher's frames sent in its own order
 * once the transport opens.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <cstdint>
#include <vector>

#include "Sources/Realtime/OlderClient/RealtimeClient.h"
#include "Tests/Sources/Realtime/OlderClient/InMemoryTransport.h"
#include "Tests/Sources/Realtime/OlderClient/RecordingChannel.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Sources/Realtime/OlderClient/OnStrand.h"

namespace pelk::realtime::older::test {
namespace {

// Public calls from several threads at once meet on the client's strand: no frame, ref or
// callback is lost, and (under ThreadSanitizer) no field is touched from two threads.
TEST(RealtimeClientThreads, PublicCallsFromManyThreadsMeetOnTheStrand) {
  auto clock = std::make_shared<pelk::test::ManualClock>();
  pelk::test::SharedClockOverride clockOverride{clock};
  InMemoryTransports transports;
  auto client = RealtimeClient::make("ws://realtime.test/socket", {}, transports.factory(), nullptr);
  auto channel = std::make_shared<RecordingChannel>("realtime:a", "1", ChannelState::joined);
  // The channel is joined and has joinedOnce_ set, so each setAuth makes it push, which gives the
  // 200 pushes checked below.
  channel->joinedOnce_ = true;
  client->addChannel(channel);

  constexpr int pushers = 4;
  constexpr int perThread = 200;
  // There is one ref list per pusher plus a last list for the callback thread's refs.
  std::vector<std::vector<std::string>> refs(pushers + 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < pushers; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < perThread; ++i) {
        auto ref = client->makeRef();
        refs[t].push_back(ref);
        client->push("realtime:a", "broadcast", {{"thread", t}, {"i", i}}, ref);
        // connect is called at i = 0, 50, 100 and 150 while pushes are still arriving. Nothing
        // opens the transport yet, so the frames stay buffered.
        if (i % 50 == 0) client->connect();
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < perThread; ++i) {
      refs[pushers].push_back(client->addMessageCallback([] {}));
      client->setAuth("token-" + std::to_string(i));
      // No frame carries ref "none", so this withdrawal leaves the buffer unchanged while still
      // racing with the pushes.
      client->removeFromSendBuffer("none");
    }
  });
  for (auto& thread : threads) thread.join();

  std::set<std::string> distinct;
  for (const auto& list : refs) distinct.insert(list.begin(), list.end());
  // (4 + 1) × 200 = 1000 distinct refs, so the shared counter handed out no ref twice under
  // contention.
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>((pushers + 1) * perThread));

  // Nothing opened yet: every frame waits in the buffer, each thread's in its own order.
  const auto buffered = onStrand(client, [&] { return client->sendBuffer().size(); });
  // 4 × 200 = 800 pushed frames, all still waiting for an open.
  EXPECT_EQ(buffered, static_cast<std::size_t>(pushers * perThread));
  // One thread makes all the setAuth calls in order, so the last one, "token-199", is the token
  // that stays.
  EXPECT_EQ(onStrand(client, [&] { return client->accessToken(); }), "token-" + std::to_string(perThread - 1));
  EXPECT_EQ(onStrand(client, [&] { return channel->pushed.size(); }), static_cast<std::size_t>(perThread));

  std::promise<void> opened;
  client->addOpenCallback([&] { opened.set_value(); });
  auto transport = transports.last();
  // Opening the transport flushes the buffer, and the open callback signals once that has
  // happened.
  transport->open();
  ASSERT_EQ(opened.get_future().wait_for(guard), std::future_status::ready);
  const auto sent = transport->sent();
  EXPECT_EQ(sent.size(), static_cast<std::size_t>(pushers * perThread));
  // next[t] is the i expected next from thread t. Frames from different threads may interleave,
  // but each thread's frames must come out as 0, 1, … 199.
  std::vector<std::int64_t> next(pushers, 0);
  for (const auto& text : sent) {
    auto frame = Defaults::decode(text);
    ASSERT_TRUE(frame);
    auto message = RealtimeMessage::fromFrame(*frame);
    ASSERT_TRUE(message);
    const auto thread = message->rawPayload.at("thread").intValue().value_or(-1);
    ASSERT_TRUE(thread >= 0 && thread < pushers) << text;
    EXPECT_EQ(message->rawPayload.at("i").intValue(), next[thread]++) << text;
  }
  client->disconnect();
}

}  // namespace
}  // namespace pelk::realtime::older::test
