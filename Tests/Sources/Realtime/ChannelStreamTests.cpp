#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Sources/Realtime/RealtimeChannelV2.h"
#include "Tests/Sources/Realtime/DispatchFixture.h"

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

// Reads a stream on the main executor for as long as the test lasts: what it yielded, and whether
// it has ended. A stream that fails to end shows as `ended` false rather than as a hang; the
// reader is cancelled when the test is done with it.
template <class T>
class Reader {
 public:
  explicit Reader(core::AsyncStream<T> stream)
      : state_(std::make_shared<State>()),
        task_(core::spawn(core::mainExecutor(), [stream = std::move(stream), state = state_]() -> core::awaitable<void> {
          auto iterator = stream.makeAsyncIterator();
          for (;;) {
            auto pull = iterator.next();
            auto element = co_await std::move(pull);
            if (!element) break;
            state->elements.push_back(std::move(*element));
          }
          state->ended = true;
        })) {
    pelk::test::drainMain();
  }
  ~Reader() {
    task_.cancel();
    pelk::test::drainMain();
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  const std::vector<T>& elements() const { return state_->elements; }
  bool ended() const { return state_->ended; }
  void cancel() const {
    task_.cancel();
    pelk::test::drainMain();
  }

 private:
  struct State {
    std::vector<T> elements;
    bool ended = false;
  };
  std::shared_ptr<State> state_;
  core::Task<void> task_;
};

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
  Reader inserts(fixture.channel->postgresChange<InsertAction>("public", "t"));
  Reader updates(fixture.channel->postgresChange<UpdateAction>("public", "t"));
  Reader deletes(fixture.channel->postgresChange<DeleteAction>("public", "t"));
  Reader all(fixture.channel->postgresChange<AnyAction>("public", "t"));
  Reader elsewhere(fixture.channel->postgresChange<AnyAction>("public", "u"));
  fixture.dispatch(acceptedJoin(R"([{"id":1,"event":"*","schema":"public","table":"t"}])"));
  for (const auto* type : {"INSERT", "UPDATE", "DELETE", "INSERT"}) fixture.dispatch(changeFrame(type, "[1]"));
  pelk::test::drainMain();

  const auto insert = std::string(toString(PostgresChangeEvent::insert));
  const auto update = std::string(toString(PostgresChangeEvent::update));
  const auto remove = std::string(toString(PostgresChangeEvent::delete_));
  EXPECT_THAT(types(inserts.elements()), ElementsAre(insert, insert));
  EXPECT_THAT(types(updates.elements()), ElementsAre(update));
  EXPECT_THAT(types(deletes.elements()), ElementsAre(remove));
  EXPECT_THAT(types(all.elements()), ElementsAre(insert, update, remove, insert));
  EXPECT_THAT(elsewhere.elements(), IsEmpty());
}

TEST(ChannelStreams, AFilterGoesIntoTheBindingAsItsText) {
  ChannelFixture fixture;
  Reader filtered(fixture.channel->postgresChange<AnyAction>("public", "t", RealtimePostgresFilter::eq("id", "7")));
  fixture.dispatch(acceptedJoin(R"([{"id":1,"event":"*","schema":"public","table":"t","filter":"id=eq.7"},
                                    {"id":2,"event":"*","schema":"public","table":"t"}])"));
  fixture.dispatch(changeFrame("INSERT", "[2]"));
  fixture.dispatch(changeFrame("DELETE", "[1]"));
  pelk::test::drainMain();
  EXPECT_THAT(types(filtered.elements()), ElementsAre(std::string(toString(PostgresChangeEvent::delete_))));
}

// A close the channel did not ask for ends every stream: consumers get what was buffered, then
// the end, instead of waiting for changes that can no longer come.
TEST(ChannelStreams, AnUnaskedCloseEndsEveryStreamAfterWhatItBuffered) {
  ChannelFixture fixture;
  auto broadcasts = fixture.channel->broadcastStream("cursor");
  auto presence = fixture.channel->presenceChange();
  auto system = fixture.channel->system();
  // This consumer is already waiting when the close comes; the others read afterwards.
  Reader changes(fixture.channel->postgresChange<InsertAction>("public", "t"));
  fixture.dispatch(frame(R"({"topic":"realtime:room","event":"system","payload":{"status":"ok"}})"));
  fixture.dispatch(frame(R"({"topic":"realtime:room","event":"broadcast","payload":{"event":"Cursor","x":1}})"));
  fixture.dispatch(frame(R"({"topic":"realtime:room","event":"presence_state","payload":{}})"));
  EXPECT_FALSE(changes.ended());

  fixture.dispatch(frame(closeFrame));
  pelk::test::drainMain();
  EXPECT_TRUE(changes.ended());
  Reader broadcastReader(std::move(broadcasts));
  Reader presenceReader(std::move(presence));
  Reader systemReader(std::move(system));
  ASSERT_TRUE(broadcastReader.ended());
  ASSERT_EQ(broadcastReader.elements().size(), 1u);
  EXPECT_EQ(broadcastReader.elements()[0].at("x"), helpers::AnyJSON(1));
  EXPECT_TRUE(presenceReader.ended());
  EXPECT_EQ(presenceReader.elements().size(), 1u);
  EXPECT_TRUE(systemReader.ended());
  EXPECT_EQ(systemReader.elements().size(), 1u);
  // Each ended stream took its listener with it.
  for (const auto* line : {"Removing broadcast callback with id: 1", "Removing presence callback with id: 2",
                           "Removing system callback with id: 3", "Removing postgres callback with id: 4"}) {
    EXPECT_THAT(fixture.lines(), Contains(line));
  }
}

// A released channel can never feed its streams again: their consumers get what was buffered,
// then the end, as its status streams do, instead of waiting for ever.
TEST(ChannelStreams, ReleasingTheChannelEndsEveryStreamAfterWhatItBuffered) {
  ChannelFixture fixture;
  Reader changes(fixture.channel->postgresChange<AnyAction>("public", "t"));
  Reader broadcasts(fixture.channel->broadcastStream("e"));
  Reader status(fixture.channel->statusChange());
  fixture.dispatch(frame(R"({"topic":"realtime:room","event":"broadcast","payload":{"event":"e"}})"));
  pelk::test::drainMain();
  EXPECT_FALSE(broadcasts.ended());

  fixture.channel.reset();
  fixture.client.reset();  // the client held the channel too
  pelk::test::drainMain();
  EXPECT_TRUE(status.ended());
  EXPECT_TRUE(changes.ended());
  EXPECT_TRUE(broadcasts.ended());
  EXPECT_EQ(broadcasts.elements().size(), 1u);
}

TEST(ChannelStreams, CancellingTheConsumerRemovesItsListener) {
  ChannelFixture fixture;
  Reader cancelled(fixture.channel->postgresChange<InsertAction>("public", "t"));
  Reader kept(fixture.channel->postgresChange<AnyAction>("public", "t"));
  fixture.dispatch(acceptedJoin(R"([{"id":1,"event":"*","schema":"public","table":"t"}])"));
  cancelled.cancel();
  EXPECT_TRUE(cancelled.ended());
  EXPECT_THAT(fixture.lines(), Contains("Removing postgres callback with id: 1"));

  // The other stream still hears changes.
  fixture.dispatch(changeFrame("INSERT", "[1]"));
  pelk::test::drainMain();
  EXPECT_EQ(kept.elements().size(), 1u);
  EXPECT_TRUE(cancelled.elements().empty());
  const auto lines = fixture.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Removing postgres callback with id: 1"), 1);
}

// A stream nobody reads any more, dropped whole, takes its listener with it, whatever its kind.
TEST(ChannelStreams, DroppingAStreamRemovesItsListener) {
  const struct {
    const char* line;
    std::function<void(RealtimeChannelV2&)> makeAndDrop;
  } cases[] = {
      {"Removing broadcast callback with id: 1", [](RealtimeChannelV2& channel) { channel.broadcastStream("*"); }},
      {"Removing presence callback with id: 1", [](RealtimeChannelV2& channel) { channel.presenceChange(); }},
      {"Removing system callback with id: 1", [](RealtimeChannelV2& channel) { channel.system(); }},
      {"Removing postgres callback with id: 1",
       [](RealtimeChannelV2& channel) { channel.postgresChange<AnyAction>("public", "t"); }},
      {"Removing postgres callback with id: 1",
       [](RealtimeChannelV2& channel) { channel.postgresChange<DeleteAction>("public", "t"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ChannelFixture fixture;
    c.makeAndDrop(*fixture.channel);
    EXPECT_THAT(fixture.lines(), ElementsAre(c.line));
  }
}

}  // namespace
}  // namespace pelk::realtime
