// Arbitrary text read as one websocket frame of the realtime service, then handed, when it is a
// message, to a channel that has a listener of every kind (postgres insert, update, delete and
// any change, broadcast "*", presence, system), as the client's receive loop does. The channel
// is joined once, its bindings confirmed with ids, so changes can reach the listeners. Besides
// memory and undefined-behaviour faults, it stops when:
// - the channel does not join (before the first input);
// - a listener kind never ran over a whole run (at exit; not when inputs are named one by one, as
//   when reproducing a crash): the dispatch to it went untested, so a clean run proves nothing;
// - the decoder fails with anything but core::DecodingError, or a decoded message does not
//   survive encoding and decoding again unchanged (with an equal hash);
// - the change decoder fails with anything but core::DecodingError or RealtimeError;
// - the channel's onMessage throws;
// - a listener is given something its kind never carries (a change record made from another
//   event or of another type, a system listener called with another event).
//
// One channel serves the whole run, as one serves a whole session: what a message leaves behind
// in it is part of what later inputs meet. Its bindings excepted: an accepted reply carrying
// "postgres_changes" replaces them (an empty list clears them), after which no change would reach
// a listener for the rest of the run, so before each input the join's reply confirms them again
// (which also counts the channel subscribed again).

#include <glib.h>
#include <sys/stat.h>

#include <array>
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

// The listener kinds, counted as they run (all on the main thread, the one that dispatches).
enum Kind : std::size_t {
  insertKind,
  updateKind,
  deleteKind,
  anyChangeKind,
  broadcastKind,
  presenceKind,
  systemKind,
  kindCount
};
constexpr std::array<const char*, kindCount> kindNames{"insert",    "update",   "delete", "any change",
                                                       "broadcast", "presence", "system"};
std::array<std::uint64_t, kindCount> listenerRuns{};
// Off when the inputs are files named on the command line: a handful of them need not reach
// every kind.
bool judgesCoverage = true;

void checkEveryKindRan() {
  if (!judgesCoverage) return;
  for (std::size_t kind = 0; kind < kindCount; ++kind) {
    if (listenerRuns[kind] == 0) {
      std::fprintf(stderr, "RealtimeMessageFuzzer: no %s listener ran over the whole run\n", kindNames[kind]);
      std::abort();
    }
  }
}

struct Fixture {
  std::shared_ptr<realtime::test::FakeRealtimeClient> client;
  std::shared_ptr<realtime::RealtimeChannelV2> channel;
  std::vector<realtime::RealtimeChannelV2::Token> tokens;
  // The service's acceptance of the channel's join, confirming every binding the join asked for.
  std::optional<RealtimeMessageV2> confirmation;
};

// Hands `message` to the channel as the client's receive loop would, and runs the main executor
// until it has been handled.
void deliver(const std::shared_ptr<realtime::RealtimeChannelV2>& target, RealtimeMessageV2 message) {
  auto dispatch =
      core::spawn(core::mainExecutor(), [channel = target, message = std::move(message)]() -> core::awaitable<void> {
        try {
          auto handling = channel->onMessage(message);  // named: see the runtime's co_await rule
          co_await std::move(handling);
        } catch (...) {
          fail("the channel's onMessage threw");
        }
      });
  runOnMainUntilFinished(dispatch);
}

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
  tokens.push_back(
      channel.onPostgresChange<InsertAction>("public", "shares", std::nullopt, [](const InsertAction& action) {
        expectChange(action.rawMessage, "INSERT");
        ++listenerRuns[insertKind];
      }));
  tokens.push_back(
      channel.onPostgresChange<UpdateAction>("public", "shares", std::nullopt, [](const UpdateAction& action) {
        expectChange(action.rawMessage, "UPDATE");
        ++listenerRuns[updateKind];
      }));
  tokens.push_back(channel.onPostgresChange<DeleteAction>("public", "shares", std::string("id=eq.1"),
                                                          [](const DeleteAction& action) {
                                                            expectChange(action.rawMessage, "DELETE");
                                                            ++listenerRuns[deleteKind];
                                                          }));
  tokens.push_back(
      channel.onPostgresChange<AnyAction>("public", std::nullopt, std::nullopt, [](const AnyAction& action) {
        const char* type = std::holds_alternative<InsertAction>(action.action)   ? "INSERT"
                           : std::holds_alternative<UpdateAction>(action.action) ? "UPDATE"
                                                                                 : "DELETE";
        expectChange(action.rawMessage(), type);
        ++listenerRuns[anyChangeKind];
      }));
  tokens.push_back(channel.onBroadcast("*", [](const JSONObject&) { ++listenerRuns[broadcastKind]; }));
  tokens.push_back(channel.onPresenceChange([](const realtime::PresenceAction& action) {
    const auto& event = action.rawMessage().event;
    if (event != "presence_state" && event != "presence_diff") fail("a presence listener got another event");
    ++listenerRuns[presenceKind];
  }));
  tokens.push_back(channel.onSystem([](const RealtimeMessageV2& message) {
    if (message.event != "system") fail("a system listener got another event");
    ++listenerRuns[systemKind];
  }));
  // Joined as the service would answer, so confirmed bindings exist for changes to match; the
  // answer is kept to confirm them again before every input.
  std::weak_ptr<realtime::RealtimeChannelV2> weakChannel = fixture->channel;
  fixture->client->setOnPush([weakChannel, fixture](const RealtimeMessageV2& message) {
    if (message.event != "phx_join") return;
    auto channel = weakChannel.lock();
    if (!channel) return;
    fixture->confirmation = realtime::test::confirmingJoinReply(message);
    core::spawn(core::mainExecutor(), [channel, reply = *fixture->confirmation]() -> core::awaitable<void> {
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
  if (!fixture->confirmation) fail("the channel joined without a join to confirm");
  std::atexit(checkEveryKindRan);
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

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // libFuzzer's arguments are flags ("-runs=...") and folders to fuzz from; a regular file among
  // them is an input to run on its own.
  for (int index = 1; index < *argc; ++index) {
    const char* argument = (*argv)[index];
    struct stat status {};
    if (argument[0] != '-' && ::stat(argument, &status) == 0 && S_ISREG(status.st_mode)) judgesCoverage = false;
  }
  return 0;
}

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
  deliver(shared.channel, *shared.confirmation);
  deliver(shared.channel, std::move(message));
  return 0;
}
