#pragma once

#include <functional>
#include <memory>
#include <set>
#include <unordered_set>

#include "Sources/ConcurrencyExtras/LockIsolated.h"

namespace pelk::helpers {

// The handle every listener registration returns. Cancelling it runs its cancel action once;
// dropping the last reference cancels it too, so a registration whose token nobody keeps ends at
// once. Tokens are compared by identity: hold them as std::shared_ptr (make()), whose equality
// and hash are the object's, so tokens go in vectors and sets as they are.
//
// Thread-safety: every member may be called from any thread. The cancel action runs once, on the
// first cancelling thread, outside the token's lock; a cancel on another thread meanwhile returns
// at once, without waiting for the action to end.
class ObservationToken : public std::enable_shared_from_this<ObservationToken> {
 public:
  using Action = std::function<void()>;

  explicit ObservationToken(Action onCancel = [] {});
  ~ObservationToken();
  ObservationToken(const ObservationToken&) = delete;
  ObservationToken& operator=(const ObservationToken&) = delete;

  static std::shared_ptr<ObservationToken> make(Action onCancel = [] {});

  bool isCancelled() const;

  // Marks the token cancelled, then runs the cancel action; a cancelled token does nothing.
  void cancel();

  // Replaces the cancel action (an emitter sets it after making the token).
  void setOnCancel(Action onCancel);

  // Keeps the token alive in a caller's collection: appended to a growable one, inserted into a
  // set. The token must be owned by a std::shared_ptr.
  template <class Collection>
  void store(Collection& collection) {
    collection.push_back(shared_from_this());
  }
  void store(std::set<std::shared_ptr<ObservationToken>>& tokens) { tokens.insert(shared_from_this()); }
  void store(std::unordered_set<std::shared_ptr<ObservationToken>>& tokens) { tokens.insert(shared_from_this()); }

  friend bool operator==(const ObservationToken& a, const ObservationToken& b) noexcept { return &a == &b; }

 private:
  struct MutableState {
    bool isCancelled = false;
    Action onCancel;
  };
  concurrency_extras::LockIsolated<MutableState> mutableState_;
};

}  // namespace pelk::helpers
