#include "Sources/Realtime/CallbackManager.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <utility>
#include <variant>

#include "Sources/ConcurrencyExtras/LockIsolated.h"

namespace pelk::realtime {

namespace {

struct PostgresEntry {
  PostgresJoinConfig filter;
  CallbackManager::PostgresCallback callback;
};
struct BroadcastEntry {
  std::string event;
  CallbackManager::BroadcastCallback callback;
};
struct PresenceEntry {
  CallbackManager::PresenceCallback callback;
};
struct SystemEntry {
  CallbackManager::SystemCallback callback;
};

// One registered listener. A trigger calls it holding `gate`, and only while `removed` is false;
// removal sets `removed` under the same gate. So once removal has returned, no call is under way
// and none can start, whichever thread triggers. The gate is recursive so that a listener may
// remove itself (or its neighbours) from inside its own call.
struct Entry {
  Entry(std::int64_t id, std::variant<PostgresEntry, BroadcastEntry, PresenceEntry, SystemEntry> kind)
      : id(id), kind(std::move(kind)) {}

  const std::int64_t id;
  // Never changed after registration: triggers read it without the gate.
  const std::variant<PostgresEntry, BroadcastEntry, PresenceEntry, SystemEntry> kind;
  std::recursive_mutex gate;
  // Set before the gate is taken, so no call starts once removal has begun, even while removal
  // still waits for a call under way; read under the gate.
  std::atomic<bool> removed = false;
};

// Calls `call` unless the entry was removed, holding the entry's gate throughout.
template <class Call>
void callUnlessRemoved(Entry& entry, Call&& call) {
  std::lock_guard lock(entry.gate);
  if (entry.removed) return;
  std::forward<Call>(call)();
}

void markRemoved(const std::vector<std::shared_ptr<Entry>>& entries) {
  for (const auto& entry : entries) entry->removed = true;
  // Then wait for calls under way (a listener removing itself holds its gate already).
  for (const auto& entry : entries) std::lock_guard lock(entry->gate);
}

std::string lowercased(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

}  // namespace

struct CallbackManager::State {
  struct MutableState {
    std::int64_t id = 0;
    std::vector<PostgresJoinConfig> serverChanges;
    std::vector<std::shared_ptr<Entry>> callbacks;
  };

  concurrency_extras::LockIsolated<MutableState> mutableState{MutableState{}};

  std::int64_t add(std::variant<PostgresEntry, BroadcastEntry, PresenceEntry, SystemEntry> kind) {
    return mutableState.withValue([&](MutableState& state) {
      const auto id = ++state.id;
      state.callbacks.push_back(std::make_shared<Entry>(id, std::move(kind)));
      return id;
    });
  }

  std::vector<std::shared_ptr<Entry>> callbacks() const { return mutableState.read(&MutableState::callbacks); }

  // Every entry of one kind, in registration order, from a copy taken under the lock.
  template <class Kind, class Each>
  void forEach(Each&& each) const {
    for (const auto& entry : callbacks()) {
      if (const auto* kind = std::get_if<Kind>(&entry->kind)) each(*entry, *kind);
    }
  }
};

CallbackManager::CallbackManager() : state_(std::make_shared<State>()) {}

CallbackManager::~CallbackManager() { reset(); }

std::int64_t CallbackManager::addPostgresCallback(PostgresJoinConfig filter, PostgresCallback callback) {
  return state_->add(PostgresEntry{std::move(filter), std::move(callback)});
}

std::int64_t CallbackManager::addBroadcastCallback(std::string event, BroadcastCallback callback) {
  return state_->add(BroadcastEntry{std::move(event), std::move(callback)});
}

std::int64_t CallbackManager::addPresenceCallback(PresenceCallback callback) {
  return state_->add(PresenceEntry{std::move(callback)});
}

std::int64_t CallbackManager::addSystemCallback(SystemCallback callback) {
  return state_->add(SystemEntry{std::move(callback)});
}

void CallbackManager::setServerChanges(std::vector<PostgresJoinConfig> changes) {
  state_->mutableState.withValue([&](State::MutableState& state) { state.serverChanges = std::move(changes); });
}

std::vector<PostgresJoinConfig> CallbackManager::serverChanges() const {
  return state_->mutableState.read(&State::MutableState::serverChanges);
}

bool CallbackManager::hasPresenceCallbacks() const {
  const auto callbacks = state_->callbacks();
  return std::any_of(callbacks.begin(), callbacks.end(),
                     [](const auto& entry) { return std::holds_alternative<PresenceEntry>(entry->kind); });
}

void CallbackManager::removeCallback(std::int64_t id) {
  auto removed = state_->mutableState.withValue([id](State::MutableState& state) {
    std::vector<std::shared_ptr<Entry>> taken;
    std::erase_if(state.callbacks, [&](const std::shared_ptr<Entry>& entry) {
      if (entry->id != id) return false;
      taken.push_back(entry);
      return true;
    });
    return taken;
  });
  // Outside the registry's lock: waiting here for a call under way must not stop other threads
  // from registering or triggering meanwhile.
  markRemoved(removed);
}

void CallbackManager::reset() {
  auto removed = state_->mutableState.withValue([](State::MutableState& state) {
    state.id = 0;
    state.serverChanges.clear();
    return std::exchange(state.callbacks, {});
  });
  markRemoved(removed);
}

void CallbackManager::triggerPostgresChanges(const std::vector<std::int64_t>& ids, const AnyAction& data) {
  const auto state = state_->mutableState.value();
  std::vector<PostgresJoinConfig> confirmed;
  for (const auto& change : state.serverChanges) {
    if (std::find(ids.begin(), ids.end(), change.id) != ids.end()) confirmed.push_back(change);
  }
  if (confirmed.empty()) return;
  for (const auto& entry : state.callbacks) {
    const auto* postgres = std::get_if<PostgresEntry>(&entry->kind);
    if (postgres == nullptr) continue;
    const bool chosen = std::any_of(confirmed.begin(), confirmed.end(),
                                    [&](const PostgresJoinConfig& server) { return postgres->filter.matches(server); });
    if (chosen) callUnlessRemoved(*entry, [&] { postgres->callback(data); });
  }
}

void CallbackManager::triggerBroadcast(std::string_view event, const helpers::JSONObject& json) {
  const auto wanted = lowercased(event);
  state_->forEach<BroadcastEntry>([&](Entry& entry, const BroadcastEntry& broadcast) {
    if (broadcast.event == "*" || lowercased(broadcast.event) == wanted) {
      callUnlessRemoved(entry, [&] { broadcast.callback(json); });
    }
  });
}

void CallbackManager::triggerPresenceDiffs(PresenceMap joins, PresenceMap leaves, const RealtimeMessageV2& rawMessage) {
  const PresenceActionImpl action(std::move(joins), std::move(leaves), rawMessage);
  state_->forEach<PresenceEntry>([&](Entry& entry, const PresenceEntry& presence) {
    callUnlessRemoved(entry, [&] { presence.callback(action); });
  });
}

void CallbackManager::triggerSystem(const RealtimeMessageV2& message) {
  state_->forEach<SystemEntry>([&](Entry& entry, const SystemEntry& system) {
    callUnlessRemoved(entry, [&] { system.callback(message); });
  });
}

}  // namespace pelk::realtime
