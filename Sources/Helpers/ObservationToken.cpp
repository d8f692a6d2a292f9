#include "Sources/Helpers/ObservationToken.h"

#include <utility>

namespace pelk::helpers {

ObservationToken::ObservationToken(Action onCancel)
    : mutableState_(MutableState{false, std::move(onCancel)}) {}

ObservationToken::~ObservationToken() { cancel(); }

std::shared_ptr<ObservationToken> ObservationToken::make(Action onCancel) {
  return std::make_shared<ObservationToken>(std::move(onCancel));
}

bool ObservationToken::isCancelled() const { return mutableState_.read(&MutableState::isCancelled); }

// The action runs outside the token's lock: it may wait for a listener call under way, and that
// call may cancel this same token; holding the lock across the action would deadlock the two.
void ObservationToken::cancel() {
  auto action = mutableState_.withValue([](MutableState& state) -> Action {
    if (state.isCancelled) return nullptr;
    state.isCancelled = true;
    return std::exchange(state.onCancel, nullptr);
  });
  if (action) action();
}

void ObservationToken::setOnCancel(Action onCancel) {
  mutableState_.withValue([&](MutableState& state) { state.onCancel = std::move(onCancel); });
}

}  // namespace pelk::helpers
