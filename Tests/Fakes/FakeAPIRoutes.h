#pragma once

#include <string_view>

#include "Tests/Fakes/FakeAPIData.h"
#include "Tests/Fakes/RecordedRequest.h"
#include "Tests/Fakes/ScriptedReply.h"

namespace pelk::fakes {

// The authenticated HTTP API under "/api/v1/": account, organisations, spaces, collab sessions and
// the share feed, answered from (and changing) a FakeAPIData in the service's reply shapes. The
// bearer check is the caller's. Not thread-safe: the caller serialises access to `data`.
class FakeAPIRoutes {
 public:
  // Absent path: 404 {"error": "Not found"}; known path, other method: 405.
  static ScriptedReply answer(FakeAPIData& data, const RecordedRequest& request);
};

}  // namespace pelk::fakes
