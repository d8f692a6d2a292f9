// Arbitrary text read as one frame of the older channel socket client (the array form
// [join_ref, ref, topic, event, payload]), as its receive path reads it, and, when it is a
// message, merged into presence state: its payload through the static merges as a state and as
// a diff, and the message itself delivered to a channel's Presence under the message's join ref.
// Besides memory and undefined-behaviour faults, it stops when:
// - the frame reader fails with an exception;
// - a message does not read back unchanged from the frame the client would write for it;
// - a merge leaves an entry in the state that is not well formed (an object with a "metas" list
//   of objects, each with a string "phx_ref"), or hands a callback such an entry;
// - a presence holds diffs back under more than one join.
//
// One presence serves the whole run, as one serves a channel's life: what a message leaves in it
// (state, held diffs, the join it synchronised with) is part of what later inputs meet.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Sources/Helpers/AnyJSON.h"
#include "Sources/Realtime/OlderClient/Defaults.h"
#include "Sources/Realtime/OlderClient/Presence.h"
#include "Sources/Realtime/OlderClient/PresenceChannel.h"
#include "Sources/Realtime/OlderClient/RealtimeMessage.h"

namespace {

namespace older = pelk::realtime::older;
using older::Presence;
using older::RealtimeMessage;
using pelk::helpers::AnyJSON;
using pelk::helpers::JSONArray;
using pelk::helpers::JSONObject;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "OlderRealtimeMessageFuzzer: %s\n", what);
  std::abort();
}

void expectWellFormed(const Presence::Entry& entry) {
  const auto metas = entry.find("metas");
  if (metas == entry.end() || !metas->second.arrayIfPresent()) fail("a merged entry has no metas list");
  for (const auto& meta : *metas->second.arrayIfPresent()) {
    const JSONObject* object = meta.objectIfPresent();
    if (!object) fail("a merged entry holds a meta that is no object");
    const auto ref = object->find("phx_ref");
    if (ref == object->end() || !ref->second.stringIfPresent()) fail("a merged meta has no string phx_ref");
  }
}

void expectWellFormed(const Presence::State& state) {
  for (const auto& [key, entry] : state) expectWellFormed(entry);
}

const Presence::OnJoin& checkingJoin() {
  static const auto* const onJoin = new Presence::OnJoin(
      [](const std::string&, const std::optional<Presence::Entry>& current, const Presence::Entry& joined) {
        if (current) expectWellFormed(*current);
        expectWellFormed(joined);
      });
  return *onJoin;
}

const Presence::OnLeave& checkingLeave() {
  static const auto* const onLeave =
      new Presence::OnLeave([](const std::string&, const Presence::Entry& current, const Presence::Entry& left) {
        expectWellFormed(current);
        expectWellFormed(left);
      });
  return *onLeave;
}

// The channel side: its join ref is the one of the message being delivered.
class FuzzChannel final : public older::PresenceChannel {
 public:
  std::optional<std::string> joinRef() const override { return joinRef_; }
  void addPresenceListener(const std::string& event, older::Delegated<RealtimeMessage> callback) override {
    listeners_.emplace_back(event, std::move(callback));
  }

  void deliver(const RealtimeMessage& message) {
    joinRef_ = message.joinRef;
    for (const auto& [event, callback] : listeners_) {
      if (event == message.event) callback.call(message);
    }
  }

 private:
  std::optional<std::string> joinRef_;
  std::vector<std::pair<std::string, older::Delegated<RealtimeMessage>>> listeners_;
};

struct Fixture {
  std::shared_ptr<FuzzChannel> channel = std::make_shared<FuzzChannel>();
  std::shared_ptr<Presence> presence;
  Presence::State merged;
};

Fixture& fixture() {
  // Never destroyed, like the channel state it stands for.
  static Fixture* shared = [] {
    auto* made = new Fixture;
    made->presence = Presence::make(made->channel);
    made->presence->onJoin(checkingJoin());
    made->presence->onLeave(checkingLeave());
    return made;
  }();
  return *shared;
}

// The frame the client writes for a message: an absent join ref as null, the ref as it stands.
std::string frameOf(const RealtimeMessage& message) {
  JSONArray frame;
  frame.emplace_back(message.joinRef ? AnyJSON(*message.joinRef) : AnyJSON());
  frame.emplace_back(message.ref);
  frame.emplace_back(message.topic);
  frame.emplace_back(message.event);
  frame.emplace_back(message.rawPayload);
  return older::Defaults::encode(AnyJSON(std::move(frame)));
}

void mergeStatically(Fixture& shared, const JSONObject& payload) {
  if (auto state = Presence::stateFrom(payload)) {
    shared.merged = Presence::syncState(shared.merged, *state, checkingJoin(), checkingLeave());
    expectWellFormed(shared.merged);
  }
  if (auto diff = Presence::diffFrom(payload)) {
    shared.merged = Presence::syncDiff(shared.merged, *diff, checkingJoin(), checkingLeave());
    expectWellFormed(shared.merged);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& shared = fixture();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<RealtimeMessage> message;
  try {
    const auto frame = older::Defaults::decode(text);
    if (!frame) return 0;
    message = RealtimeMessage::fromFrame(*frame);
    if (!message) return 0;
    (void)message->payload();
    (void)message->status();
  } catch (...) {
    fail("reading a frame threw");
  }
  std::optional<RealtimeMessage> again;
  try {
    const auto frame = older::Defaults::decode(frameOf(*message));
    if (!frame) fail("the frame written for a message does not read as JSON");
    again = RealtimeMessage::fromFrame(*frame);
  } catch (...) {
    fail("the frame written for a message threw on reading");
  }
  if (again != message) fail("a message changed on its way through writing and reading its frame");

  mergeStatically(shared, message->rawPayload);
  shared.channel->deliver(*message);
  expectWellFormed(shared.presence->state());
  const auto& pending = shared.presence->pendingDiffs();
  for (const auto& held : pending) {
    if (held.joinRef != pending.back().joinRef) fail("a presence holds diffs of an earlier join beside the current one's");
  }
  return 0;
}
