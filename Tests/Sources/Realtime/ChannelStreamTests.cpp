#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Sources/Realtime/RealtimeChannelV2.h"
#include "Tests/Sources/Realtime/ChannelTestSupport.h"

namespace pelk::realtime {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test::acceptedJoin;
using test::changeFrame;
using test::ChannelFixture;
using test::frame;

constexpr auto closeFrame = R"({"topic":"realtime:room","event":"phx_close","payload":{}})";

// Everything the stream yields until it ends.
template <class T>
std::vector<T> everything(core::AsyncStream<T> stream) {
  return pelk::test::runMain([&]() -> core::awaitable<std::vector<T>> {
    std::vector<T> elements;
    auto iterator = stream.makeAsyncIterator();
    for (;;) {
      auto pull = iterator.next();
      auto element = co_await std::move(pull);
      if (!element) break;
      elements.push_back(std::move(*element));
    }
    co_return elements;
  });
}

std::string typeOf(const AnyAction& change) {
  return std::visit(
      [](const auto& action) -> std::string {
        return std::string(toString(std::decay_t<decltype(action)>::eventType));
      },
      change.action);
}
template <class Action>
std::vector<std::string> types(const std::vector<Action>& actions) {
  std::vector<std::string> texts;
  for (const auto& action : actions) texts.push_back(typeOf(AnyAction{action}));
  return texts;
}
std::vector<std::string> types(const std::vector<AnyAction>& actions) {
  std::vector<std::string> texts;
  for (const auto& action : actions) texts.push_back(typeOf(action));
  return texts;
}

// The server confirms "*" for each; a typed stream keeps its own kind out of every change. The
// unasked close at the end lets each stream run out.
TEST(ChannelStreams, TypedStreamsKeepOnlyTheirKindOfChange) {
  ChannelFixture fixture;
  auto inserts = fixture.channel->postgresChange<InsertAction>("public", "t");
  auto updates = fixture.channel->postgresChange<UpdateAction>("public", "t");
  auto deletes = fixture.channel->postgresChange<DeleteAction>("public", "t");
  auto all = fixture.channel->postgresChange<AnyAction>("public", "t");
  auto elsewhere = fixture.channel->postgresChange<AnyAction>("public", "u");
  fixture.dispatch(acceptedJoin(R"([{"id":1,"event":"*","schema":"public","table":"t"}])"));
  for (const auto* type : {"INSERT", "UPDATE", "DELETE", "INSERT"}) fixture.dispatch(changeFrame(type, "[1]"));
  fixture.dispatch(frame(closeFrame));

  const auto insert = std::string(toString(PostgresChangeEvent::insert));
  const auto update = std::string(toString(PostgresChangeEvent::update));
  const auto remove = std::string(toString(PostgresChangeEvent::delete_));
  EXPECT_THAT(types(everything(std::move(inserts))), ElementsAre(insert, insert));
  EXPECT_THAT(types(everything(std::move(updates))), ElementsAre(update));
  EXPECT_THAT(types(everything(std::move(deletes))), ElementsAre(remove));
  EXPECT_THAT(types(everything(std::move(all))), ElementsAre(insert, update, remove, insert));
  EXPECT_THAT(everything(std::move(elsewhere)), IsEmpty());
}

TEST(ChannelStreams, AFilterGoesIntoTheBindingAsItsText) {
  ChannelFixture fixture;
  auto filtered = fixture.channel->postgresChange<AnyAction>("public", "t", RealtimePostgresFilter::eq("id", "7"));
  fixture.dispatch(acceptedJoin(R"([{"id":1,"event":"*","schema":"public","table":"t","filter":"id=eq.7"},
                                    {"id":2,"event":"*","schema":"public","table":"t"}])"));
  fixture.dispatch(changeFrame("INSERT", "[2]"));
  fixture.dispatch(changeFrame("DELETE", "[1]"));
  fixture.dispatch(frame(closeFrame));
  EXPECT_THAT(types(everything(std::move(filtered))), ElementsAre(std::string(toString(PostgresChangeEvent::delete_))));
}

// A close the channel did not ask for ends every stream: consumers get what was buffered, then
// the end, instead of waiting for changes that can no longer come.
TEST(ChannelStreams, AnUnaskedCloseEndsEveryStreamAfterWhatItBuffered) {
  ChannelFixture fixture;
  auto broadcasts = fixture.channel->broadcastStream("cursor");
  auto presence = fixture.channel->presenceChange();
  auto system = fixture.channel->system();
  auto changes = fixture.channel->postgresChange<InsertAction>("public", "t");
  fixture.dispatch(frame(R"({"topic":"realtime:room","event":"system","payload":{"status":"ok"}})"));
  fixture.dispatch(frame(R"({"topic":"realtime:room","event":"broadcast","payload":{"event":"Cursor","x":1}})"));
  fixture.dispatch(frame(R"({"topic":"realtime:room","event":"presence_state","payload":{}})"));

  // A consumer already waiting when the close comes is woken with the end.
  bool ended = false;
  auto waiting = core::spawn(core::mainExecutor(), [&]() -> core::awaitable<void> {
    auto iterator = changes.makeAsyncIterator();
    auto pull = iterator.next();
    auto element = co_await std::move(pull);
    ended = !element.has_value();
  });
  pelk::test::drainMain();
  EXPECT_FALSE(ended);
  fixture.dispatch(frame(closeFrame));
  pelk::test::runMain([&] { return waiting.value(); });
  EXPECT_TRUE(ended);

  const auto received = everything(std::move(broadcasts));
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].at("x"), helpers::AnyJSON(1));
  EXPECT_EQ(everything(std::move(presence)).size(), 1u);
  EXPECT_EQ(everything(std::move(system)).size(), 1u);
  // Each ended stream took its listener with it.
  for (const auto* line : {"Removing broadcast callback with id: 1", "Removing presence callback with id: 2",
                           "Removing system callback with id: 3", "Removing postgres callback with id: 4"}) {
    EXPECT_THAT(fixture.lines(), Contains(line));
  }
}

TEST(ChannelStreams, CancellingTheConsumerRemovesItsListener) {
  ChannelFixture fixture;
  auto changes = fixture.channel->postgresChange<InsertAction>("public", "t");
  auto keeps = fixture.channel->postgresChange<AnyAction>("public", "t");
  fixture.dispatch(acceptedJoin(R"([{"id":1,"event":"*","schema":"public","table":"t"}])"));
  auto consumer = core::spawn(core::mainExecutor(), [&]() -> core::awaitable<void> {
    auto iterator = changes.makeAsyncIterator();
    for (;;) {
      auto pull = iterator.next();
      if (!co_await std::move(pull)) break;
    }
  });
  pelk::test::drainMain();
  consumer.cancel();
  pelk::test::runMain([&] { return consumer.value(); });
  EXPECT_THAT(fixture.lines(), Contains("Removing postgres callback with id: 1"));

  // The other stream still hears changes; the cancelled one's listener is gone.
  fixture.dispatch(changeFrame("INSERT", "[1]"));
  fixture.dispatch(frame(closeFrame));
  EXPECT_EQ(everything(std::move(keeps)).size(), 1u);
  const auto lines = fixture.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Removing postgres callback with id: 1"), 1);
}

TEST(ChannelStreams, DroppingAStreamRemovesItsListener) {
  ChannelFixture fixture;
  {
    auto dropped = fixture.channel->broadcastStream("*");
  }
  EXPECT_THAT(fixture.lines(), ElementsAre("Removing broadcast callback with id: 1"));
}

}  // namespace
}  // namespace pelk::realtime
