/*
 * Checks the channel vocabulary: each ChannelState converts to its text and back, parsing refuses
 * any other text, each ChannelEvent name equals its protocol text, and `isLifecycleEvent` is true
 * for exactly the five phx_ events.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "Sources/Realtime/OlderClient/ChannelEvent.h"
#include "Sources/Realtime/OlderClient/ChannelState.h"

namespace pelk::realtime::older::test {
namespace {

// Every state must round-trip through its text, so `toString` and `channelStateFromString` stay
// inverse.
TEST(ChannelStateTest, EachStateReadsBackFromItsOwnTextOnly) {
  struct Case {
    ChannelState state;
    std::string_view text;
  };
  const Case cases[] = {
      {ChannelState::closed, "closed"},   {ChannelState::errored, "errored"}, {ChannelState::joined, "joined"},
      {ChannelState::joining, "joining"}, {ChannelState::leaving, "leaving"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(toString(c.state), c.text);
    EXPECT_EQ(channelStateFromString(c.text), c.state);
  }
  // Parsing is exact: other cases, surrounding spaces, prefixes, the empty string and event names
  // all give nullopt rather than a nearby state.
  for (std::string_view other : {"Joined", "JOINED", "", " closed", "closed ", "close", "leave", "phx_join"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(channelStateFromString(other), std::nullopt);
  }
}

// The event constants are the literal texts sent and read on the wire, so renaming one would break
// the protocol.
TEST(ChannelEventTest, TheNamesAreTheProtocolsTexts) {
  struct Case {
    std::string_view name;
    std::string_view text;
  };
  const Case cases[] = {
      {ChannelEvent::join, "phx_join"},
      {ChannelEvent::leave, "phx_leave"},
      {ChannelEvent::close, "phx_close"},
      {ChannelEvent::error, "phx_error"},
      {ChannelEvent::reply, "phx_reply"},
      {ChannelEvent::system, "system"},
      {ChannelEvent::broadcast, "broadcast"},
      {ChannelEvent::accessToken, "access_token"},
      {ChannelEvent::presence, "presence"},
      {ChannelEvent::presenceDiff, "presence_diff"},
      {ChannelEvent::presenceState, "presence_state"},
      {ChannelEvent::postgresChanges, "postgres_changes"},
      {ChannelEvent::heartbeat, "heartbeat"},
  };
  // The names are compared as plain string views, which requires each constant to convert to one.
  for (const auto& c : cases) EXPECT_EQ(c.name, c.text);
}

// Only these five are tied to one join of a channel: an outdated one must be dropped, while an
// outdated broadcast or presence event is still delivered.
TEST(ChannelEventTest, TheLifecycleEventsAreExactlyTheFivePhxEvents) {
  // Each of the five reply, join, leave, error and close events counts as a lifecycle event.
  for (std::string_view event : {"phx_join", "phx_leave", "phx_reply", "phx_error", "phx_close"}) {
    SCOPED_TRACE(event);
    EXPECT_TRUE(ChannelEvent::isLifecycleEvent(event));
  }
  // The check compares texts exactly: upper-case "PHX_JOIN", the bare prefix "phx_" and the empty
  // string are not lifecycle events, and neither is any non-phx event.
  for (std::string_view event : {"system", "broadcast", "access_token", "presence", "presence_diff",
                                 "presence_state", "postgres_changes", "heartbeat", "PHX_JOIN", "phx_", ""}) {
    SCOPED_TRACE(event);
    EXPECT_FALSE(ChannelEvent::isLifecycleEvent(event));
  }
}

}  // namespace
}  // namespace pelk::realtime::older::test
