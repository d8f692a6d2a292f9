#pragma once

#include <boost/system/error_code.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Core/URLResponse.h"
#include "Sources/ConcurrencyExtras/LockIsolated.h"
#include "Sources/Realtime/OlderClient/Delegated.h"
#include "Sources/Realtime/OlderClient/RealtimeMessage.h"

namespace pelk::realtime::older {

// One registered socket callback: the ref it was registered under (to remove it by) and the
// callback, possibly bound weakly to an owner.
template <class Input>
struct StateChangeCallback {
  std::string ref;
  Delegated<Input, void> callback;
};

// The socket client's four callback lists, in registration order.
//
// Thread-safety: each list is lock-isolated, so registration and removal may come from any
// thread; callers iterate a copy (value()), so a callback may register or remove callbacks.
struct StateChangeCallbacks {
  using OpenInput = std::optional<core::URLResponse>;
  using CloseInput = std::pair<int, std::optional<std::string>>;
  using ErrorInput = std::pair<boost::system::error_code, std::optional<core::URLResponse>>;
  using MessageInput = RealtimeMessage;

  template <class Input>
  using List = concurrency_extras::LockIsolated<std::vector<StateChangeCallback<Input>>>;

  List<OpenInput> open{std::vector<StateChangeCallback<OpenInput>>{}};
  List<CloseInput> close{std::vector<StateChangeCallback<CloseInput>>{}};
  List<ErrorInput> error{std::vector<StateChangeCallback<ErrorInput>>{}};
  List<MessageInput> message{std::vector<StateChangeCallback<MessageInput>>{}};

  // Calls every callback of `list` with `input`, in registration order, on a copy of the list.
  template <class Input>
  static void callAll(const List<Input>& list, const Input& input) {
    for (const auto& entry : list.value()) entry.callback.call(input);
  }
};

}  // namespace pelk::realtime::older
