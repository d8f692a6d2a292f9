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

void ObservationToken::cancel() {
  mutableState_.withValue([](MutableState& state) {
    if (state.isCancelled) return;
    if (state.onCancel) state.onCancel();
    state.isCancelled = true;
    state.onCancel = nullptr;  // what the action holds goes once it has run
  });
}

void ObservationToken::setOnCancel(Action onCancel) {
  mutableState_.withValue([&](MutableState& state) { state.onCancel = std::move(onCancel); });
}

}  // namespace pelk::helpers
