#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/Task.h"
#include "Sources/Realtime/RealtimeClientV2.h"
#include "Tests/Sources/Realtime/InMemoryWebSocket.h"
#include "Tests/Support/ManualClock.h"

namespace pelk::realtime::test {
namespace {

// Spins (never sleeps) until `done` holds; false after a minute, which only a hang takes.
bool waitUntil(const std::function<bool()>& done) {
  const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > guard) return false;
    std::this_thread::yield();
  }
  return true;
}

std::size_t openSockets(const InMemoryTransport& transport) {
  std::size_t open = 0;
  for (const auto& socket : transport.sockets()) open += socket->isClosed() ? 0 : 1;
  return open;
}

// The client's own threads (the global executor), with the user's calls coming from several
// threads of their own at once; only the manual clock's time is the test's.
class RealtimeClientV2ConcurrencyTest : public ::testing::Test {
 protected:
  std::shared_ptr<RealtimeClientV2> makeClient() {
    RealtimeClientOptions options(helpers::HTTPFieldDictionary{{"apiKey", "anon-key"}});
    return RealtimeClientV2::make(*core::URL::parse("https://project.example/realtime/v1"), std::move(options),
                                  transport.function(), nullptr);
  }

  // Starts `operation` on the global executor and counts it once it has begun and once it has
  // ended. The counts live apart from the fixture: a call may end after the test body returned.
  void start(std::function<core::awaitable<void>()> operation) {
    ++counts->spawned;
    core::spawnDetached(core::globalExecutor(), [counts = counts, operation = std::move(operation)] {
      return runCounted(counts, operation);
    });
  }
  bool everyStartHasBegun() const { return counts->begun.load() == counts->spawned.load(); }
  bool everyStartHasEnded() const { return counts->ended.load() == counts->spawned.load(); }

  // No call outlives the test: the next test's clock override must not meet it.
  void TearDown() override { EXPECT_TRUE(waitUntil([&] { return everyStartHasEnded(); })); }

  // Lets the clock run a second at a time until the client is connected.
  bool connects(const std::shared_ptr<RealtimeClientV2>& client) {
    start([client] { return client->connect(); });
    std::optional<core::Task<void>> advancing;
    return waitUntil([&] {
      if (client->status() == RealtimeClientStatus::connected) return true;
      // The clock is advanced by one task at a time.
      if (!advancing || advancing->isFinished()) {
        advancing = core::spawnDetached(core::globalExecutor(),
                                        [clock = clock] { return clock->advance(std::chrono::seconds(1)); });
      }
      return false;
    });
  }

  struct Counts {
    std::atomic<int> spawned{0};
    std::atomic<int> begun{0};
    std::atomic<int> ended{0};
  };
  static core::awaitable<void> runCounted(std::shared_ptr<Counts> counts,
                                          std::function<core::awaitable<void>()> operation) {
    ++counts->begun;
    auto running = operation();
    co_await std::move(running);
    ++counts->ended;
  }

  std::shared_ptr<pelk::test::ManualClock> clock = std::make_shared<pelk::test::ManualClock>();
  pelk::test::SharedClockOverride clockOverride{clock};
  InMemoryTransport transport;
  const std::shared_ptr<Counts> counts = std::make_shared<Counts>();
};

// A disconnect racing an attempt that has just installed its socket must not be followed by that
// attempt's "connected" (with the socket already closed, connect() would return at once and every
// push would be lost until the heartbeat noticed), and a reconnection that had passed its
// cancellation check when the user disconnected must not dial again afterwards. Each round is one
// chance at those interleavings.
// A heartbeat whose wait ended just before a disconnect must not beat for the next connection.
TEST_F(RealtimeClientV2ConcurrencyTest, CallsFromManyThreadsLeaveAClientThatDisconnectsAndConnectsAgain) {
  constexpr int clients = 40;
  constexpr int rounds = 100;
  for (int n = 0; n < clients && !HasFailure(); ++n) {
    SCOPED_TRACE("client " + std::to_string(n));
    auto client = makeClient();
    std::atomic<int> finished{0};
    const auto socketsBefore = transport.sockets().size();
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
      for (int i = 0; i < rounds; ++i) start([client] { return client->connect(); });
    });
    threads.emplace_back([&] {
      for (int i = 0; i < rounds; ++i) client->disconnect();
    });
    threads.emplace_back([&] {
      for (int i = 0; i < rounds; ++i) client->reconnect();
    });
    threads.emplace_back([&] {
      for (int i = 0; i < rounds; ++i) {
        start([client, token = "token-" + std::to_string(i)] { return client->setAuth(token); });
      }
    });
    threads.emplace_back([&] {
      // One task advances the clock, as it must, while the others call in.
      start([clock = clock, &finished]() -> core::awaitable<void> {
        for (int i = 0; i < rounds; ++i) {
          auto advancing = clock->advance(std::chrono::seconds(1));
          co_await std::move(advancing);
        }
        ++finished;
      });
    });
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(waitUntil([&] { return everyStartHasBegun() && finished.load() == 1; }));
    // A disconnect ends every connect() still waiting; one whose body began only after it may
    // still connect, so once every call has ended, the last disconnect is the user's last word.
    client->disconnect();
    ASSERT_TRUE(waitUntil([&] { return everyStartHasEnded(); }));
    client->disconnect();
    EXPECT_TRUE(waitUntil([&] { return openSockets(transport) == 0; })) << openSockets(transport) << " open";
    EXPECT_EQ(client->status(), RealtimeClientStatus::disconnected);
    EXPECT_TRUE(connects(client)) << "status " << description(client->status());
    // An attempt the disconnects overtook may still be closing the socket its dial brought.
    EXPECT_TRUE(waitUntil([&] { return openSockets(transport) == 1; }))
        << openSockets(transport) << " open, " << transport.sockets().size() - socketsBefore << " dialled";
    client->disconnect();
    EXPECT_TRUE(waitUntil([&] { return openSockets(transport) == 0; }));
  }
}

}  // namespace
}  // namespace pelk::realtime::test
