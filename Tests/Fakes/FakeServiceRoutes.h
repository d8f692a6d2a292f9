#pragma once

#include "Tests/Fakes/FakeServiceState.h"
#include "Tests/Fakes/RecordedRequest.h"
#include "Tests/Fakes/ScriptedReply.h"

namespace pelk::fakes::detail {

// Decides the reply to one request: control routes, one-shot scripts, then the routes of the
// service (sign-in redirect, token refresh, the API, the web application's pages). A reply with
// `stall` set means: hold the request, and ask again once released.
class FakeServiceRoutes {
 public:
  // Called with state.mutex held.
  static ScriptedReply answer(FakeServiceState& state, const RecordedRequest& request);

  static bool isControl(const RecordedRequest& request);
};

}  // namespace pelk::fakes::detail
