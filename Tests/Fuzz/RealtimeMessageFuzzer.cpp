// Arbitrary text read as one websocket frame of the realtime service, then handed, when it is a
// message, to a channel that has a listener of every kind (postgres insert, update, delete and
// any change, broadcast "*", presence, system), as the client's receive loop does. The channel
// is joined once, its bindings confirmed with ids, so changes can reach the listeners. Besides
// memory and undefined-behaviour faults, it stops when:
// - the channel does not join (before the first input);
// - the decoder fails with anything but core::DecodingError, or a decoded message does not
//   survive encoding and decoding again unchanged (with an equal hash);
// - the change decoder fails with anything but core::DecodingError or RealtimeError;
// - the channel's onMessage throws;
// - a listener is given something its kind never carries (a change record made from another
//   event or of another type, a system listener called with another event).
//
// One channel serves the whole run, as one serves a whole session: what a message leaves behind
// in it (status, bindings) is part of what later inputs meet.

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Platform/Core/DecodingError.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Sources/Helpers/AnyJSON.h"
#include "Sources/Realtime/PostgresAction.h"
#include "Sources/Realtime/RealtimeChannelV2.h"
#include "Sources/Realtime/RealtimeError.h"
#include "Sources/Realtime/RealtimeMessageV2.h"
#include "Tests/Sources/Realtime/ConfirmingJoinReply.h"
#include "Tests/Sources/Realtime/FakeRealtimeClient.h"

namespace {

namespace core = pelk::core;
namespace realtime = pelk::realtime;
using pelk::helpers::AnyJSON;
using pelk::helpers::JSONObject;
using realtime::RealtimeMessageV2;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "RealtimeMessageFuzzer: %s\n", what);
  std::abort();
}

// The main executor runs on the thread that iterates GLib's default context: this one.
template <class Value>
void runOnMainUntilFinished(const core::Task<Value>& task) {
  while (!task.isFinished()) g_main_context_iteration(nullptr, TRUE);
  // Whatever the work queued on its way (replies, status changes) runs before the next input.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// The "data" "type" of a change message, when it has one.
std::string changeType(const RealtimeMessageV2& message) {
  auto data = message.payload.find("data");
  if (data == message.payload.end()) return {};
  const auto object = data->second.objectValue();
  if (!object) return {};
  auto type = object->find("type");
  if (type == object->end()) return {};
  return type->second.stringValue().value_or("");
}

void expectChange(const RealtimeMessageV2& raw, std::string_view type) {
  if (raw.event != "postgres_changes") fail("a postgres listener got a change made from another event");
  if (changeType(raw) != type) fail("a postgres listener got a record of another type than the change's");
}

struct Fixture {
  std::shared_ptr<realtime::test::FakeRealtimeClient> client;
  std::shared_ptr<realtime::RealtimeChannelV2> channel;
  std::vector<realtime::RealtimeChannelV2::Token> tokens;
};

Fixture* makeFixture() {
  auto* fixture = new Fixture;
  fixture->client = std::make_shared<realtime::test::FakeRealtimeClient>();
  fixture->channel = fixture->client->channel("fuzz");
  auto& channel = *fixture->channel;
  auto& tokens = fixture->tokens;
  using realtime::AnyAction;
  using realtime::DeleteAction;
  using realtime::InsertAction;
  using realtime::UpdateAction;
  tokens.push_back(channel.onPostgresChange<InsertAction>(
      "public", "shares", std::nullopt, [](const InsertAction& action) { expectChange(action.rawMessage, "INSERT"); }));
  tokens.push_back(channel.onPostgresChange<UpdateAction>(
      "public", "shares", std::nullopt, [](const UpdateAction& action) { expectChange(action.rawMessage, "UPDATE"); }));
  tokens.push_back(channel.onPostgresChange<DeleteAction>(
      "public", "shares", std::string("id=eq.1"),
      [](const DeleteAction& action) { expectChange(action.rawMessage, "DELETE"); }));
  tokens.push_back(channel.onPostgresChange<AnyAction>("public", std::nullopt, std::nullopt, [](const AnyAction& action) {
    const char* type = std::holds_alternative<InsertAction>(action.action)   ? "INSERT"
                       : std::holds_alternative<UpdateAction>(action.action) ? "UPDATE"
                                                                             : "DELETE";
    expectChange(action.rawMessage(), type);
  }));
  tokens.push_back(channel.onBroadcast("*", [](const JSONObject&) {}));
  tokens.push_back(channel.onPresenceChange([](const realtime::PresenceAction& action) {
    const auto& event = action.rawMessage().event;
    if (event != "presence_state" && event != "presence_diff") fail("a presence listener got another event");
  }));
  tokens.push_back(channel.onSystem([](const RealtimeMessageV2& message) {
    if (message.event != "system") fail("a system listener got another event");
  }));
  // Joined as the service would answer, so confirmed bindings exist for changes to match.
  std::weak_ptr<realtime::RealtimeChannelV2> weakChannel = fixture->channel;
  fixture->client->setOnPush([weakChannel](const RealtimeMessageV2& message) {
    if (message.event != "phx_join") return;
    auto channel = weakChannel.lock();
    if (!channel) return;
    core::spawn(core::mainExecutor(), [channel, reply = realtime::test::confirmingJoinReply(message)]() -> core::awaitable<void> {
      auto handling = channel->onMessage(reply);  // named: see the runtime's co_await rule
      co_await std::move(handling);
    });
  });
  auto joining = core::spawn(core::mainExecutor(), [channel = fixture->channel]() -> core::awaitable<void> {
    try {
      co_await channel->subscribeWithError();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "RealtimeMessageFuzzer: joining failed: %s\n", error.what());
    }
  });
  runOnMainUntilFinished(joining);
  // Unjoined, no change would ever reach a listener: the run would test none of the dispatch it
  // exists for, and still pass.
  if (fixture->channel->status() != realtime::RealtimeChannelStatus::subscribed) {
    fail("the channel did not join, so changes would reach no listener");
  }
  return fixture;
}

Fixture& fixture() {
  // Never destroyed: the channel's tasks may still refer to it when the process ends.
  static Fixture* shared = makeFixture();
  return *shared;
}

void checkChangeDecoding(const RealtimeMessageV2& message) {
  if (message.event != "postgres_changes") return;
  try {
    (void)realtime::decodePostgresChange(message);
  } catch (const core::DecodingError&) {
  } catch (const realtime::RealtimeError&) {
  } catch (...) {
    fail("the change decoder failed with an unexpected error");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& shared = fixture();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  RealtimeMessageV2 message;
  try {
    message = RealtimeMessageV2::decode(text);
  } catch (const core::DecodingError&) {
    return 0;
  } catch (...) {
    fail("the decoder failed with something other than a decoding error");
  }
  RealtimeMessageV2 again;
  try {
    again = RealtimeMessageV2::decode(message.encode());
  } catch (...) {
    fail("a decoded message did not decode again from its own text");
  }
  if (!(again == message)) fail("a message changed on its way through encoding and decoding");
  if (std::hash<RealtimeMessageV2>{}(again) != std::hash<RealtimeMessageV2>{}(message)) {
    fail("two equal messages hash differently");
  }
  checkChangeDecoding(message);
  auto dispatch =
      core::spawn(core::mainExecutor(), [channel = shared.channel, message = std::move(message)]() -> core::awaitable<void> {
        try {
          auto handling = channel->onMessage(message);  // named: see the runtime's co_await rule
          co_await std::move(handling);
        } catch (...) {
          fail("the channel's onMessage threw");
        }
      });
  runOnMainUntilFinished(dispatch);
  return 0;
}
