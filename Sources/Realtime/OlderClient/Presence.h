#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "Sources/Helpers/AnyJSON.h"
#include "Sources/Realtime/OlderClient/PresenceChannel.h"
#include "Sources/Realtime/OlderClient/RealtimeMessage.h"

namespace pelk::realtime::older {

// Who is present on one channel's topic, as the server reports it: a full state after each join
// and diffs (joins and leaves) in between, merged by the server's per-connection reference
// "phx_ref". The application hears of every join, leave and completed synchronisation through
// three callbacks. Diffs that arrive before the state of the channel's current join are held
// back and applied after that state, and only to it: those held under an earlier join are
// dropped, so a stale diff never brings back a connection that has left.
//
// Shapes: a meta is an object with a string "phx_ref"; an entry is an object whose "metas" is
// the list of metas of one key, in order; a state maps keys to entries; a diff holds a state of
// joins and a state of leaves. The merges take only what has that shape: an entry without a
// "metas" list is skipped, and so is a meta that is no object or has no string "phx_ref". A
// merge's result holds well-formed entries only.
//
// Thread-safety: not synchronised. A presence lives on the client's strand, where its channel
// delivers messages; its callbacks run there, synchronously, in merge order. The static merge
// functions are pure and may be used anywhere.
//
// Lifetime: made shared (make()). It holds its channel weakly, and the channel holds its
// listeners bound weakly to the presence: once the presence is gone they do nothing.
class Presence : public std::enable_shared_from_this<Presence> {
 public:
  using Meta = helpers::JSONObject;
  // {"metas": [meta, ...]}, with whatever else the server puts beside the metas.
  using Entry = helpers::JSONObject;
  using State = std::map<std::string, Entry>;
  struct Diff {
    State joins;
    State leaves;
    friend bool operator==(const Diff&, const Diff&) = default;
  };

  // The two kinds of presence message; their texts are "state" and "diff".
  enum class Events { state, diff };

  struct Options {
    // The channel event names the presence listens to, per kind.
    std::map<Events, std::string> events;
    // "presence_state" and "presence_diff"; made once and shared.
    static const Options& defaults();
  };

  // (key, the key's entry before the join or none, the joined entry)
  using OnJoin = std::function<void(const std::string& key, const std::optional<Entry>& current, const Entry& joined)>;
  // (key, the key's entry without the left metas, the left entry)
  using OnLeave = std::function<void(const std::string& key, const Entry& current, const Entry& left)>;
  using OnSync = std::function<void()>;
  using Predicate = std::function<bool(const std::string& key, const Entry& entry)>;

  // The application's callbacks; an empty one does nothing.
  struct Caller {
    OnJoin onJoin;
    OnLeave onLeave;
    OnSync onSync;
  };

  // A diff held until the state of the join it arrived under.
  struct PendingDiff {
    std::optional<std::string> joinRef;
    Diff diff;
    friend bool operator==(const PendingDiff&, const PendingDiff&) = default;
  };

  // Listens to `channel`'s state and diff events when the options name both and the channel
  // exists; otherwise the presence only keeps what its callers merge into it (nothing).
  static std::shared_ptr<Presence> make(const std::shared_ptr<PresenceChannel>& channel,
                                        Options options = Options::defaults());
  Presence(const Presence&) = delete;
  Presence& operator=(const Presence&) = delete;

  void onJoin(OnJoin callback);
  void onLeave(OnLeave callback);
  void onSync(OnSync callback);

  const State& state() const noexcept { return state_; }
  const std::vector<PendingDiff>& pendingDiffs() const noexcept { return pendingDiffs_; }
  // The channel's join ref at the last state message.
  const std::optional<std::string>& joinRef() const noexcept { return joinRef_; }
  // True until the state of the channel's current join has arrived (also once the channel is
  // gone): diffs wait meanwhile.
  bool isPendingSyncState() const;

  // The entries of the state, in key order.
  std::vector<Entry> list() const;
  // What `transformer` makes of each (key, entry), in key order.
  template <class F>
  auto list(F transformer) const {
    return list(state_, std::move(transformer));
  }
  // The entries for which `predicate` holds; all of them without a predicate.
  State filter(const Predicate& predicate = {}) const;

  // Merges a full state into `current`: keys and metas missing from `newState` leave, those new
  // to it join (joins first, in key order).
  static State syncState(const State& current, const State& newState, const OnJoin& onJoin = {},
                         const OnLeave& onLeave = {});
  // Applies a diff to `current`, joins before leaves. A joining key keeps its metas that the
  // joined entry does not carry, in front of the new ones; a key whose last meta leaves goes.
  static State syncDiff(const State& current, const Diff& diff, const OnJoin& onJoin = {},
                        const OnLeave& onLeave = {});
  static State filter(const State& state, const Predicate& predicate);
  template <class F>
  static auto list(const State& state, F transformer) {
    using Element = std::invoke_result_t<F&, const std::string&, const Entry&>;
    std::vector<Element> result;
    result.reserve(state.size());
    for (const auto& [key, entry] : state) result.push_back(transformer(key, entry));
    return result;
  }

  // A payload read as a state: an object whose every value is an object. None otherwise.
  static std::optional<State> stateFrom(const helpers::JSONObject& payload);
  // A payload read as a diff: "joins" and "leaves", each a state. None otherwise.
  static std::optional<Diff> diffFrom(const helpers::JSONObject& payload);

 private:
  explicit Presence(const std::shared_ptr<PresenceChannel>& channel);
  void listen(const Options& options);
  void handleState(const RealtimeMessage& message);
  void handleDiff(const RealtimeMessage& message);
  std::optional<std::string> channelJoinRef() const;

  std::weak_ptr<PresenceChannel> channel_;
  Caller caller_;
  State state_;
  std::vector<PendingDiff> pendingDiffs_;
  std::optional<std::string> joinRef_;
};

// "state", "diff".
std::string_view toString(Presence::Events event) noexcept;

}  // namespace pelk::realtime::older
