/*
 * Keeps one channel's presence state and merges the server's state and diff messages into it.
 * make() builds the presence and registers two listeners on the channel, bound weakly, which call
 * handleState and handleDiff. handleState merges the full state against the old one, then replays
 * the held diffs of the same join. handleDiff applies a diff at once, or holds it while the
 * current join's state is still missing. Every merge first reduces its inputs to well-formed
 * entries, so the helpers here may assume that shape.
 */
#include "Sources/Realtime/OlderClient/Presence.h"

#include <algorithm>
#include <iterator>
#include <set>

namespace pelk::realtime::older {

namespace {

using helpers::AnyJSON;
using helpers::JSONArray;
using helpers::JSONObject;
using Entry = Presence::Entry;
using Meta = Presence::Meta;
using State = Presence::State;

constexpr std::string_view metasKey = "metas";
constexpr std::string_view refKey = "phx_ref";

// The server's reference of a meta; every meta a merge holds has one.
const std::string& refOf(const Meta& meta) { return *meta.find(refKey)->second.stringIfPresent(); }

// The entry's metas that are objects with a string "phx_ref"; none when it has no "metas" list.
std::optional<std::vector<Meta>> wellFormedMetas(const Entry& entry) {
  const auto metas = entry.find(metasKey);
  // A missing or non-array "metas" drops the whole entry. A bad meta is skipped and does not fail
  // its entry, so an entry whose metas are all bad keeps an empty list.
  if (metas == entry.end()) return std::nullopt;
  const JSONArray* elements = metas->second.arrayIfPresent();
  if (!elements) return std::nullopt;
  std::vector<Meta> result;
  result.reserve(elements->size());
  for (const auto& element : *elements) {
    const JSONObject* meta = element.objectIfPresent();
    if (!meta) continue;
    const auto ref = meta->find(refKey);
    if (ref == meta->end() || !ref->second.stringIfPresent()) continue;
    result.push_back(*meta);
  }
  return result;
}

// Replaces or adds "metas" and keeps every other field of the entry; the entry is taken by value
// so callers can move it in.
Entry withMetas(Entry entry, const std::vector<Meta>& metas) {
  JSONArray elements(metas.begin(), metas.end());
  entry.insert_or_assign(std::string(metasKey), AnyJSON(std::move(elements)));
  return entry;
}

// The state with only what a merge can read: entries with a "metas" list, holding only metas
// with a string "phx_ref". The server's messages are not trusted to have that shape.
State wellFormed(const State& state) {
  State result;
  for (const auto& [key, entry] : state) {
    auto metas = wellFormedMetas(entry);
    if (!metas) continue;
    // Keys come in map order, so each insertion belongs at the end and the hint makes it cheap.
    result.emplace_hint(result.end(), key, withMetas(entry, *metas));
  }
  return result;
}

// Metas of a well-formed entry (wellFormed() made it so).
std::vector<Meta> metasOf(const Entry& entry) { return wellFormedMetas(entry).value_or(std::vector<Meta>{}); }

std::set<std::string, std::less<>> refsOf(const std::vector<Meta>& metas) {
  // Duplicate refs collapse into one, so without() drops every meta that shares a listed ref.
  std::set<std::string, std::less<>> refs;
  for (const auto& meta : metas) refs.insert(refOf(meta));
  return refs;
}

// The metas whose ref is not among `refs`, in order.
std::vector<Meta> without(const std::vector<Meta>& metas, const std::set<std::string, std::less<>>& refs) {
  std::vector<Meta> result;
  // Example: metas with refs a, b, c without {b} leaves a, c in that order.
  std::copy_if(metas.begin(), metas.end(), std::back_inserter(result),
               [&](const Meta& meta) { return !refs.contains(refOf(meta)); });
  return result;
}

std::optional<State> stateFromObject(const JSONObject& object) {
  State state;
  for (const auto& [key, value] : object) {
    const JSONObject* entry = value.objectIfPresent();
    // One value that is not an object rejects the whole payload. Entry shape is not checked here;
    // the merges do that.
    if (!entry) return std::nullopt;
    state.emplace_hint(state.end(), key, *entry);
  }
  return state;
}

}  // namespace

std::string_view toString(Presence::Events event) noexcept {
  switch (event) {
    case Presence::Events::state: return "state";
    case Presence::Events::diff: return "diff";
  }
  return "state";
}

const Presence::Options& Presence::Options::defaults() {
  // Never destroyed: channels on pool threads may still make presences while the process exits.
  static const auto* const options = new Options{{
      {Events::state, "presence_state"},
      {Events::diff, "presence_diff"},
  }};
  return *options;
}

std::shared_ptr<Presence> Presence::make(const std::shared_ptr<PresenceChannel>& channel, Options options) {
  // new is used because the constructor is private. listen() runs only after the shared_ptr
  // exists, since weak_from_this() is empty during construction.
  std::shared_ptr<Presence> presence(new Presence(channel));
  presence->listen(options);
  return presence;
}

Presence::Presence(const std::shared_ptr<PresenceChannel>& channel) : channel_(channel) {}

void Presence::listen(const Options& options) {
  const auto state = options.events.find(Events::state);
  const auto diff = options.events.find(Events::diff);
  auto channel = channel_.lock();
  // If either event name is missing or the channel is gone, no listener is registered at all.
  if (state == options.events.end() || diff == options.events.end() || !channel) return;
  Delegated<RealtimeMessage> onState;
  // Bound weakly, so the channel's listener never keeps the presence alive.
  onState.delegate(weak_from_this(), [](Presence& self, const RealtimeMessage& message) { self.handleState(message); });
  channel->addPresenceListener(state->second, std::move(onState));
  Delegated<RealtimeMessage> onDiff;
  onDiff.delegate(weak_from_this(), [](Presence& self, const RealtimeMessage& message) { self.handleDiff(message); });
  channel->addPresenceListener(diff->second, std::move(onDiff));
}

// Each setter replaces the earlier callback. Merges in progress keep using their own copy.
void Presence::onJoin(OnJoin callback) { caller_.onJoin = std::move(callback); }
void Presence::onLeave(OnLeave callback) { caller_.onLeave = std::move(callback); }
void Presence::onSync(OnSync callback) { caller_.onSync = std::move(callback); }

std::optional<std::string> Presence::channelJoinRef() const {
  auto channel = channel_.lock();
  if (!channel) return std::nullopt;
  return channel->joinRef();
}

bool Presence::isPendingSyncState() const {
  // Before the first state, diffs are pending. After a state they are pending again once the
  // channel's join ref changes or the channel is gone. Example: a state arrives under ref 3 and
  // the channel rejoins as 7; diffs wait until the next state sets joinRef_ to 7.
  if (!joinRef_) return true;
  auto channel = channel_.lock();
  return !channel || channel->joinRef() != joinRef_;
}

std::vector<Presence::Entry> Presence::list() const {
  return list([](const std::string&, const Entry& entry) { return entry; });
}

Presence::State Presence::filter(const Predicate& predicate) const { return filter(state_, predicate); }

Presence::State Presence::filter(const State& state, const Predicate& predicate) {
  // An empty predicate returns a copy of the whole state.
  if (!predicate) return state;
  State result;
  for (const auto& [key, entry] : state) {
    if (predicate(key, entry)) result.emplace_hint(result.end(), key, entry);
  }
  return result;
}

void Presence::handleState(const RealtimeMessage& message) {
  auto newState = stateFrom(message.rawPayload);
  // A payload that is not a map of objects is ignored and leaves joinRef_ and the held diffs
  // untouched.
  if (!newState) return;
  // Recording the join ref here is what ends the pending period for this join.
  joinRef_ = channelJoinRef();
  // A copy: a callback may replace the callbacks while the merge still calls them.
  const Caller caller = caller_;
  state_ = syncState(state_, *newState, caller.onJoin, caller.onLeave);
  auto pending = std::move(pendingDiffs_);
  // A moved-from vector's contents are unspecified; clear() makes it certainly empty before new
  // diffs can be held.
  pendingDiffs_.clear();
  for (const auto& held : pending) {
    // Those held under another join describe changes to a state this one replaced.
    if (held.joinRef != joinRef_) continue;
    // Held diffs are replayed in arrival order, each on top of the result of the last.
    state_ = syncDiff(state_, held.diff, caller.onJoin, caller.onLeave);
  }
  // onSync runs once, after the state and all replayed diffs.
  if (caller.onSync) caller.onSync();
}

void Presence::handleDiff(const RealtimeMessage& message) {
  auto diff = diffFrom(message.rawPayload);
  if (!diff) return;
  if (isPendingSyncState()) {
    auto joinRef = channelJoinRef();
    // A rejoin makes what earlier joins held useless: only the state of this join will come.
    std::erase_if(pendingDiffs_, [&](const PendingDiff& held) { return held.joinRef != joinRef; });
    pendingDiffs_.push_back({std::move(joinRef), std::move(*diff)});
    return;
  }
  const Caller caller = caller_;
  state_ = syncDiff(state_, *diff, caller.onJoin, caller.onLeave);
  if (caller.onSync) caller.onSync();
}

Presence::State Presence::syncState(const State& current, const State& newState, const OnJoin& onJoin,
                                    const OnLeave& onLeave) {
  const State state = wellFormed(current);
  // Both sides are reduced first, so a malformed entry in either side counts as absent.
  const State incoming = wellFormed(newState);
  Diff diff;
  for (const auto& [key, entry] : state) {
    // A key missing from the new state leaves with its whole entry.
    if (!incoming.contains(key)) diff.leaves.emplace(key, entry);
  }
  for (const auto& [key, newEntry] : incoming) {
    const auto currentEntry = state.find(key);
    if (currentEntry == state.end()) {
      diff.joins.emplace(key, newEntry);
      continue;
    }
    const auto currentMetas = metasOf(currentEntry->second);
    const auto newMetas = metasOf(newEntry);
    const auto joined = without(newMetas, refsOf(currentMetas));
    // Example: current refs a, b and new refs b, c give joined [c] and left [a]. Each keeps the
    // other fields of the entry it came from.
    const auto left = without(currentMetas, refsOf(newMetas));
    if (!joined.empty()) diff.joins.emplace(key, withMetas(newEntry, joined));
    if (!left.empty()) diff.leaves.emplace(key, withMetas(currentEntry->second, left));
  }
  // syncDiff fires the callbacks, so a full state reports its joins and leaves the same way a diff
  // does.
  return syncDiff(state, diff, onJoin, onLeave);
}

Presence::State Presence::syncDiff(const State& current, const Diff& diff, const OnJoin& onJoin,
                                   const OnLeave& onLeave) {
  State state = wellFormed(current);
  for (const auto& [key, newEntry] : wellFormed(diff.joins)) {
    std::optional<Entry> currentEntry;
    if (auto found = state.find(key); found != state.end()) currentEntry = found->second;
    Entry stored = newEntry;
    if (currentEntry) {
      const auto newMetas = metasOf(newEntry);
      auto metas = without(metasOf(*currentEntry), refsOf(newMetas));
      metas.insert(metas.end(), newMetas.begin(), newMetas.end());
      // Example: current metas a, b joined by b2 (ref b) and c become a, b2, c. Fields other than
      // metas come from the joined entry.
      stored = withMetas(std::move(stored), metas);
    }
    state.insert_or_assign(key, std::move(stored));
    // onJoin gets the key's entry as it was before this join, or none for a new key.
    if (onJoin) onJoin(key, currentEntry, newEntry);
  }
  for (const auto& [key, leftEntry] : wellFormed(diff.leaves)) {
    const auto found = state.find(key);
    // A leave for an unknown key is dropped without a callback.
    if (found == state.end()) continue;
    // Left refs that the key does not hold change nothing, but onLeave is still called.
    const auto kept = without(metasOf(found->second), refsOf(metasOf(leftEntry)));
    Entry remaining = withMetas(found->second, kept);
    if (onLeave) onLeave(key, remaining, leftEntry);
    if (kept.empty()) {
      // Example: current a, b, c with leaving b keeps a, c; with a, b, c all leaving, the key is
      // erased after onLeave has seen an empty metas list.
      state.erase(key);
    } else {
      state.insert_or_assign(key, std::move(remaining));
    }
  }
  return state;
}

std::optional<Presence::State> Presence::stateFrom(const helpers::JSONObject& payload) {
  return stateFromObject(payload);
}

std::optional<Presence::Diff> Presence::diffFrom(const helpers::JSONObject& payload) {
  const auto joins = payload.find("joins");
  const auto leaves = payload.find("leaves");
  // Both keys are required, even when one side is empty.
  if (joins == payload.end() || leaves == payload.end()) return std::nullopt;
  const JSONObject* joinsObject = joins->second.objectIfPresent();
  const JSONObject* leavesObject = leaves->second.objectIfPresent();
  if (!joinsObject || !leavesObject) return std::nullopt;
  auto joinState = stateFromObject(*joinsObject);
  auto leaveState = stateFromObject(*leavesObject);
  // A bad entry in either side rejects the whole diff rather than only that side.
  if (!joinState || !leaveState) return std::nullopt;
  return Diff{std::move(*joinState), std::move(*leaveState)};
}

}  // namespace pelk::realtime::older
