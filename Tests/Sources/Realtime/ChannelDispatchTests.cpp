/*
 * Feeds raw realtime frames to a channel through a test fixture, then checks three things: the
 * status the channel ends in, the log lines it writes, and which listeners run. Most tests build a
 * fresh ChannelFixture, sometimes dispatch the system-ok frame first to reach `subscribed`, and
 * compare only the lines logged after a recorded count. Listener tests keep the tokens that the
 * registration calls return, cancel them, and check the removal lines and that cancelled or
 * refused listeners never run. One test uses a real thread and promises so that a listener and
 * another thread cancel the same token at once. Misuse reports are gathered through
 * withIssueReporters into a shared list of texts.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Sources/IssueReporting/IssueReporters.h"
#include "Sources/Realtime/RealtimeChannelV2.h"
#include "Tests/Sources/Realtime/DispatchFixture.h"
#include "Tests/Sources/Realtime/RealtimePrinting.h"

namespace pelk::realtime {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Matcher;
using ::testing::StartsWith;
using test::acceptedJoin;
using test::changeFrame;
using test::ChannelFixture;
using test::frame;
using test::replyFrame;

// The cases below show that, on a fresh channel, this frame sets `subscribed` and logs one
// "Subscribed" line, so tests dispatch it as the short way to a subscribed channel.
constexpr auto systemOk = R"({"topic":"realtime:room","event":"system","payload":{"status":"ok"}})";

// Parses the frame and renders its payload with AnyJSON::description, so expected log lines use
// the same rendering the channel uses instead of hand-written JSON.
std::string payloadText(std::string_view json) { return helpers::AnyJSON(frame(json).payload).description(); }

// Misuse reports, as texts.
struct ReportedTexts {
  // The reporter is copied into the IssueReporter list, and reportIssue is const, so the texts
  // live behind a shared pointer: every copy appends to the one list the test reads.
  std::shared_ptr<std::vector<std::string>> texts = std::make_shared<std::vector<std::string>>();
  void reportIssue(const issue_reporting::IssueMessage& message, issue_reporting::IssueSeverity,
                   const issue_reporting::SourceLocation&) const {
    // A message without text still adds an entry, so the count of entries always matches the count
    // of reports.
    texts->push_back(message().value_or(""));
  }
};

struct DispatchCase {
  const char* name;
  // When true, the system-ok frame is dispatched before the case, so the case starts from
  // `subscribed` and the line that frame logs is left out of the comparison.
  bool subscribedFirst;
  std::string json;
  // The status the channel must show after this one message, whatever it was before.
  RealtimeChannelStatus statusAfter;
  // Every line this one message logs, at any level.
  std::vector<Matcher<std::string>> lines;
};

// Each message, alone on a fresh channel: the status it leaves and the lines it logs. Whatever a
// message holds, onMessage returns normally and a bad message costs exactly one line.
TEST(ChannelDispatch, EachMessageSetsTheStatusAndLogsAsItShould) {
  // Has no "ref", so the channel cannot tie it to any push and reports it as an unexpected
  // payload.
  const std::string replyNoRef = R"({"topic":"realtime:room","event":"phx_reply","payload":{"status":"ok"}})";
  // The status is the number 1, not a string, so the reply is logged as unexpected even on a
  // subscribed channel.
  const auto statusOne = replyFrame("1", "{}").encode();
  // A refused join and a join with an unknown status both carry bindings; both must leave the
  // channel unsubscribed and log "Failed to subscribe".
  const auto errorWithBindings = replyFrame("\"error\"", R"({"postgres_changes":[]})").encode();
  const auto oddWithBindings = replyFrame("\"maybe\"", R"({"postgres_changes":[]})").encode();
  const std::string systemError =
      R"({"topic":"realtime:room","event":"system","payload":{"status":"error","message":"denied"}})";
  // Event names are matched case by case: "PHX_REPLY" is not taken as a reply but logged as a
  // message without event type.
  const std::string shouting = R"({"topic":"realtime:room","event":"PHX_REPLY","payload":{"status":"ok"}})";
  // The expected line shows the token replaced by "<redacted>" and the keys in sorted order, so a
  // logged unknown event never carries the token itself.
  const std::string tokenEcho =
      R"({"topic":"realtime:room","event":"access_token","payload":{"access_token":"secret-jwt"}})";
  const auto unsubscribed = RealtimeChannelStatus::unsubscribed;
  const auto subscribed = RealtimeChannelStatus::subscribed;

  // Notable cases: bindings that are not a list still subscribe, but one binding without an id
  // fails the whole join and leaves the channel unsubscribed. An ok reply without bindings, or
  // whose response is not an object, changes nothing and logs nothing.
  const std::vector<DispatchCase> cases{
      {"accepted join", false, acceptedJoin(R"([{"id":5,"event":"*","schema":"public","table":"t"}])").encode(),
       subscribed, {"Subscribed to channel realtime:room"}},
      {"accepted join, bindings not a list", false, acceptedJoin(R"("none")").encode(), subscribed,
       {"Subscribed to channel realtime:room"}},
      {"accepted join, a binding without id", false, acceptedJoin(R"([{"event":"*","schema":"public"}])").encode(),
       unsubscribed, {StartsWith("Failed: ")}},
      {"refused join", false, errorWithBindings, unsubscribed,
       {"Failed to subscribe to channel realtime:room: " + payloadText(errorWithBindings)}},
      {"join with an unknown status", false, oddWithBindings, unsubscribed,
       {"Failed to subscribe to channel realtime:room: " + payloadText(oddWithBindings)}},
      {"reply without bindings", false, replyFrame("\"ok\"", "{}").encode(), unsubscribed, {}},
      {"reply whose response is no object", false, replyFrame("\"ok\"", "[1]").encode(), unsubscribed, {}},
      {"reply without ref", false, replyNoRef, unsubscribed,
       {"Failed: Received a reply with unexpected payload: " + frame(replyNoRef).encode()}},
      {"reply with status 1", true, statusOne, subscribed,
       {"Failed: Received a reply with unexpected payload: " + statusOne}},
      {"system ok", false, systemOk, subscribed, {"Subscribed to channel realtime:room"}},
      {"system error", false, systemError, unsubscribed,
       {"Failed to subscribe to channel realtime:room: " + payloadText(systemError)}},
      {"event in capitals", true, shouting, subscribed,
       {"Received message without event type: " + frame(shouting).encode()}},
      {"unknown event carrying a token", false, tokenEcho, unsubscribed,
       {R"(Received message without event type: {"event":"access_token","payload":{"access_token":"<redacted>"},"topic":"realtime:room"})"}},
      {"change without data", true, R"({"topic":"realtime:room","event":"postgres_changes","payload":{"ids":[1]}})",
       subscribed, {"Expected \"data\" key in message payload."}},
      {"change of an unknown type", true, changeFrame("TRUNCATE", "[1]").encode(), subscribed,
       {"Failed: Unknown event type: TRUNCATE"}},
      {"change of a lower-case type", true, changeFrame("insert", "[1]").encode(), subscribed,
       {"Failed: Unknown event type: insert"}},
      {"change with an unreadable date", true,
       R"({"topic":"realtime:room","event":"postgres_changes","payload":{"ids":[1],"data":{"type":"INSERT","columns":[],"commit_timestamp":"yesterday"}}})",
       subscribed, {StartsWith("Failed: ")}},
      {"change whose data is no object", true,
       R"({"topic":"realtime:room","event":"postgres_changes","payload":{"data":7}})", subscribed,
       {StartsWith("Failed: ")}},
      {"broadcast with event 5", true, R"({"topic":"realtime:room","event":"broadcast","payload":{"event":5}})",
       subscribed, {"Failed: Expected 'event' key in 'payload' for broadcast event."}},
      {"broadcast without event", true, R"({"topic":"realtime:room","event":"broadcast","payload":{}})", subscribed,
       {"Failed: Expected 'event' key in 'payload' for broadcast event."}},
      {"close", true, R"({"topic":"realtime:room","event":"phx_close","payload":{}})", unsubscribed,
       {"Unsubscribed from channel realtime:room"}},
      {"error", true, R"({"topic":"realtime:room","event":"phx_error","payload":{}})", subscribed,
       {"Received an error in channel realtime:room. That could be as a result of an invalid access token"}},
      {"presence diff with joins not an object", true,
       R"({"topic":"realtime:room","event":"presence_diff","payload":{"joins":5}})", subscribed,
       {StartsWith("Failed: ")}},
      {"presence state of nothing", true, R"({"topic":"realtime:room","event":"presence_state","payload":{}})",
       subscribed, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture per case, so no status, bindings or lines leak from one case into the next.
    ChannelFixture fixture;
    if (c.subscribedFirst) fixture.dispatch(frame(systemOk));
    // With subscribedFirst, the system-ok frame has already logged one line, so before is 1 and
    // only lines from index 1 on are compared with the case's list.
    const auto before = fixture.lineCount();
    // No message, however malformed, may escape onMessage as an exception; failures must show up
    // only as log lines.
    EXPECT_NO_THROW(fixture.dispatch(frame(c.json)));
    EXPECT_EQ(fixture.channel->status(), c.statusAfter);
    const auto lines = fixture.lines();
    // An empty expectation list means the message must log nothing at all.
    EXPECT_THAT(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()),
                ElementsAreArray(c.lines));
  }
}

// The subscribe, the broadcast without "event" and the phx_error each log one line; two of them
// must be at debug level and one at error level.
TEST(ChannelDispatch, LogLevelsFollowWhatHappened) {
  ChannelFixture fixture;
  fixture.dispatch(frame(systemOk));
  fixture.dispatch(frame(R"({"topic":"realtime:room","event":"broadcast","payload":{}})"));
  fixture.dispatch(frame(R"({"topic":"realtime:room","event":"phx_error","payload":{}})"));
  EXPECT_EQ(fixture.linesAt(helpers::LibraryLogLevel::debug).size(), 2u);
  EXPECT_EQ(fixture.linesAt(helpers::LibraryLogLevel::error).size(), 1u);
}

// The second identical accepted join must log nothing more: the channel subscribes once. Only the
// id the join confirmed (5) routes changes; id 6 reaches no listener, so the record key "a" is
// heard and "b" is not.
TEST(ChannelDispatch, AnAcceptedJoinConfirmsBindingsAndSubscribesOnce) {
  ChannelFixture fixture;
  std::vector<std::string> calls;
  auto insertsOnT = fixture.channel->onPostgresChange<InsertAction>(
      "public", "t", std::nullopt, [&](const InsertAction& action) { calls.push_back(action.record.begin()->first); });

  const auto join = acceptedJoin(R"([{"id":5,"event":"*","schema":"public","table":"t"}])");
  fixture.dispatch(join);
  fixture.dispatch(join);
  EXPECT_EQ(fixture.channel->status(), RealtimeChannelStatus::subscribed);
  EXPECT_THAT(fixture.lines(), ElementsAre("Subscribed to channel realtime:room"));

  fixture.dispatch(changeFrame("INSERT", "[5]", R"({"a":1})"));
  fixture.dispatch(changeFrame("INSERT", "[6]", R"({"b":1})"));
  EXPECT_THAT(calls, ElementsAre("a"));
}

// A refused join must not leave its bindings behind to route changes by; only an accepted one
// does.
TEST(ChannelDispatch, ARefusedJoinConfirmsNoBindings) {
  ChannelFixture fixture;
  int calls = 0;
  auto token = fixture.channel->onPostgresChange<AnyAction>("public", "t", std::nullopt,
                                                            [&](const AnyAction&) { ++calls; });
  const auto bindings = R"({"postgres_changes":[{"id":7,"event":"*","schema":"public","table":"t"}]})";
  // The error reply carries the same bindings as the later ok reply, yet a change with id 7 must
  // reach nobody while the join is refused.
  fixture.dispatch(replyFrame("\"error\"", bindings));
  fixture.dispatch(changeFrame("INSERT", "[7]"));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(fixture.channel->status(), RealtimeChannelStatus::unsubscribed);

  // The same bindings in an ok reply are confirmed, so the same change now reaches the listener
  // once.
  fixture.dispatch(replyFrame("\"ok\"", bindings));
  fixture.dispatch(changeFrame("INSERT", "[7]"));
  EXPECT_EQ(calls, 1);
}

TEST(ChannelDispatch, ChangeIdsCountOnlyWhenTheyAreIntegers) {
  ChannelFixture fixture;
  std::vector<std::string> calls;
  std::vector<RealtimeChannelV2::Token> tokens;
  // Each listener captures its own copy of the table name, so each one records the table it was
  // registered for.
  for (const std::string table : {"a", "b", "c"}) {
    tokens.push_back(fixture.channel->onPostgresChange<AnyAction>("public", table, std::nullopt,
                                                                  [&calls, table](const AnyAction&) { calls.push_back(table); }));
  }
  fixture.dispatch(acceptedJoin(R"([{"id":3,"event":"*","schema":"public","table":"a"},
                                    {"id":5,"event":"*","schema":"public","table":"b"},
                                    {"id":7,"event":"*","schema":"public","table":"c"}])"));
  // Of 3, "x", 5.0 and 7, only the integers 3 and 7 count, so tables a and c are called; 5.0 does
  // not match binding 5, and b stays silent.
  fixture.dispatch(changeFrame("UPDATE", R"([3,"x",5.0,7])"));
  // An ids field that is a string, even "3", routes nothing.
  fixture.dispatch(changeFrame("UPDATE", R"("3")"));
  EXPECT_THAT(calls, ElementsAre("a", "c"));
}

TEST(ChannelDispatch, ListenersOfEveryKindHearTheirMessages) {
  ChannelFixture fixture;
  std::vector<std::string> heard;
  auto broadcast = fixture.channel->onBroadcast("Cursor", [&](const helpers::JSONObject& json) {
    heard.push_back("broadcast " + helpers::AnyJSON(json).description());
  });
  auto presence = fixture.channel->onPresenceChange([&](const PresenceAction& action) {
    heard.push_back("presence " + std::to_string(action.joins().size()) + "/" + std::to_string(action.leaves().size()) +
                    " " + action.rawMessage().event);
  });
  auto system = fixture.channel->onSystem([&](const RealtimeMessageV2& message) {
    heard.push_back("system " + message.payload.at("status").stringValue().value_or("?"));
  });
  // A broadcast whose inner event is "cursor" must reach the listener registered as "Cursor".
  const auto cursor = R"({"topic":"realtime:room","event":"broadcast","payload":{"type":"broadcast","event":"cursor","payload":{"x":1}}})";
  fixture.dispatch(frame(cursor));
  // An empty presence_state gives 0 joins and 0 leaves; the diff below with one key in "joins"
  // gives 1/0. The system listener hears the error status as well as ok.
  fixture.dispatch(frame(R"({"topic":"realtime:room","event":"presence_state","payload":{}})"));
  fixture.dispatch(frame(
      R"({"topic":"realtime:room","event":"presence_diff","payload":{"joins":{"k":{"metas":[{"phx_ref":"r","n":1}]}}}})"));
  fixture.dispatch(frame(R"({"topic":"realtime:room","event":"system","payload":{"status":"error"}})"));
  fixture.dispatch(frame(systemOk));
  EXPECT_THAT(heard, ElementsAre("broadcast " + payloadText(cursor), "presence 0/0 presence_state",
                                 "presence 1/0 presence_diff", "system error", "system ok"));
}

// The first listener call throws; the failure is logged once as "Failed: listener broke", and the
// next broadcast is still delivered, so calls reaches 2.
TEST(ChannelDispatch, AListenerThatThrowsCostsOnlyThatMessage) {
  ChannelFixture fixture;
  int calls = 0;
  auto token = fixture.channel->onBroadcast("*", [&](const helpers::JSONObject& json) {
    ++calls;
    if (json.contains("bad")) throw std::runtime_error("listener broke");
  });
  fixture.dispatch(frame(R"({"topic":"realtime:room","event":"broadcast","payload":{"event":"e","bad":true}})"));
  fixture.dispatch(frame(R"({"topic":"realtime:room","event":"broadcast","payload":{"event":"e"}})"));
  EXPECT_EQ(calls, 2);
  EXPECT_THAT(fixture.lines(), ElementsAre("Failed: listener broke"));
}

// A phx_close that no unsubscribe asked for must make the client remove the channel's topic.
TEST(ChannelDispatch, AnUnaskedCloseTakesTheChannelOutOfItsClient) {
  ChannelFixture fixture;
  fixture.dispatch(frame(systemOk));
  fixture.dispatch(frame(R"({"topic":"realtime:room","event":"phx_close","payload":{}})"));
  EXPECT_THAT(fixture.client->removedTopics(), ElementsAre("realtime:room"));
}

TEST(ChannelListeners, CancellingATokenLogsAndRemovesItsListener) {
  ChannelFixture fixture;
  int calls = 0;
  auto count = [&](const auto&) { ++calls; };
  // Ids are handed out in registration order across all listener kinds: broadcast 1, presence 2,
  // system 3, postgres 4.
  std::vector<RealtimeChannelV2::Token> tokens{
      fixture.channel->onBroadcast("*", count),
      fixture.channel->onPresenceChange(count),
      fixture.channel->onSystem(count),
      fixture.channel->_onPostgresChange(PostgresChangeEvent::all, "public", "t", std::nullopt, count),
  };
  for (auto& token : tokens) token->cancel();
  // A second cancel of the same token must log no second removal line.
  tokens.front()->cancel();  // once only
  EXPECT_THAT(fixture.lines(),
              ElementsAre("Removing broadcast callback with id: 1", "Removing presence callback with id: 2",
                          "Removing system callback with id: 3", "Removing postgres callback with id: 4"));

  // Even a join that confirms id 1 and a change with id 1 must reach no cancelled listener.
  fixture.dispatch(acceptedJoin(R"([{"id":1,"event":"*","schema":"public","table":"t"}])"));
  fixture.dispatch(changeFrame("INSERT", "[1]"));
  fixture.dispatch(frame(R"({"topic":"realtime:room","event":"broadcast","payload":{"event":"e"}})"));
  fixture.dispatch(frame(R"({"topic":"realtime:room","event":"presence_state","payload":{}})"));
  EXPECT_EQ(calls, 0);
}

// Cancelling after the channel and client are gone must not fail; it still logs the removal line.
TEST(ChannelListeners, ATokenThatOutlivesItsChannelOnlyLogs) {
  ChannelFixture fixture;
  auto token = fixture.channel->onBroadcast("*", [](const helpers::JSONObject&) {});
  fixture.channel.reset();
  fixture.client.reset();
  token->cancel();
  EXPECT_THAT(fixture.lines(), ElementsAre("Removing broadcast callback with id: 1"));
}

// A logger that tells when a token's removal has begun: the token is being cancelled then.
class RemovalSignal : public helpers::LibraryLogger {
 public:
  using LibraryLogger::log;
  // Passes nothing on; it only watches for removal lines.
  void log(const helpers::LibraryLogMessage& message) const override {
    // rfind with position 0 tests for the prefix. call_once fulfils the promise only on the first
    // removal line, since setting a promise's value twice would throw.
    if (message.message.rfind("Removing ", 0) == 0) std::call_once(once_, [&] { started.set_value(); });
  }
  // Mutable because log is const; the test takes its future before any listener runs.
  mutable std::promise<void> started;

 private:
  mutable std::once_flag once_;
};

// A one-shot listener cancels its own token while another thread (a sign-out, say) cancels the
// same token: both cancellations end, and the listener ran once.
TEST(ChannelListeners, AListenerAndAnotherThreadCancellingItsTokenTogetherBothReturn) {
  auto logger = std::make_shared<RemovalSignal>();
  // A shared future, so the listener can wait on it from inside the dispatch.
  auto removalStarted = logger->started.get_future().share();
  RealtimeClientOptions options;
  options.logger = logger;
  auto client = std::make_shared<test::FakeRealtimeClient>(std::move(options));
  auto channel = client->channel("room");
  std::promise<void> inside;
  RealtimeChannelV2::Token token;
  int calls = 0;
  // The listener marks that it has started, waits until the other thread's cancel has begun
  // removing, then cancels the same token itself, so the two cancellations overlap.
  token = channel->onBroadcast("*", [&](const helpers::JSONObject&) {
    ++calls;
    inside.set_value();
    removalStarted.wait();
    token->cancel();
  });
  // Waits until the listener is running before cancelling, so this cancel always happens during
  // the dispatch.
  std::thread other([&, entered = inside.get_future()]() mutable {
    entered.wait();
    token->cancel();
  });
  const auto message = frame(R"({"topic":"realtime:room","event":"broadcast","payload":{"event":"e"}})");
  // runMain drives onMessage on the main executor; the test can only end if neither cancel blocks
  // the other.
  pelk::test::runMain([&] { return channel->onMessage(message); });
  other.join();
  // Overlapping cancels must not run the listener a second time.
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(token->isCancelled());
}

// Postgres and presence listeners after the join would never reach the server: refused with a
// misuse report, and the token given back does nothing.
TEST(ChannelListeners, LateListenersAreRefusedWithAMisuseReport) {
  ChannelFixture fixture;
  // The accepted join sets `subscribed`, after which postgres and presence listeners are too late.
  fixture.dispatch(acceptedJoin(R"([{"id":1,"event":"*","schema":"public","table":"t"}])"));
  const auto before = fixture.lineCount();
  int calls = 0;
  ReportedTexts reports;
  std::vector<issue_reporting::IssueReporter> reporters{reports};
  // Reports raised inside the closure go to the collecting reporter, one text per refused
  // registration.
  auto tokens = issue_reporting::withIssueReporters(std::move(reporters), [&] {
    return std::vector<RealtimeChannelV2::Token>{
        fixture.channel->_onPostgresChange(PostgresChangeEvent::all, "public", "t", std::nullopt,
                                           [&](const AnyAction&) { ++calls; }),
        fixture.channel->onPresenceChange([&](const PresenceAction&) { ++calls; }),
    };
  });
  EXPECT_THAT(*reports.texts,
              ElementsAre("Cannot add \"postgres_changes\" callbacks for \"realtime:room\" after `subscribe()`.\n"
                          "Please add all your postgres change callbacks before subscribing to the channel.",
                          "Cannot add \"presence\" callbacks for \"realtime:room\" after `subscribe()`.\n"
                          "Please add all your presence callbacks before subscribing to the channel."));
  fixture.dispatch(changeFrame("INSERT", "[1]"));
  fixture.dispatch(frame(R"({"topic":"realtime:room","event":"presence_state","payload":{}})"));
  // Cancelling a refused token must log no removal line, so the line count stays at its value
  // before the registrations.
  for (auto& token : tokens) token->cancel();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(fixture.lineCount(), before);

  // Broadcast and system listeners may come at any time.
  auto broadcast = fixture.channel->onBroadcast("*", [&](const helpers::JSONObject&) { ++calls; });
  fixture.dispatch(frame(R"({"topic":"realtime:room","event":"broadcast","payload":{"event":"e"}})"));
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace pelk::realtime
