#pragma once

#include "Tests/Fakes/FakeServiceState.h"
#include "Tests/Fakes/RecordedRequest.h"
#include "Tests/Fakes/ScriptedReply.h"

namespace pelk::fakes::detail {

// The "/__fake/..." routes through which the standalone program is scripted (listed in
// FakeService.h).
class FakeControlRoutes {
 public:
  // Called with state.mutex held.
  static ScriptedReply answer(FakeServiceState& state, const RecordedRequest& request);
};

}  // namespace pelk::fakes::detail
