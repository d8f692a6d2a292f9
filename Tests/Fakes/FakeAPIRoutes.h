#pragma once

#include <string_view>
#include <vector>

#include "Tests/Fakes/DataChange.h"
#include "Tests/Fakes/FakeAPIData.h"
#include "Tests/Fakes/RecordedRequest.h"
#include "Tests/Fakes/ScriptedReply.h"

namespace pelk::fakes {

// The authenticated HTTP API under "/api/v1/": account, organisations, spaces, collab sessions and
// the share feed, answered from (and changing) a FakeAPIData in the service's reply shapes. The
// bearer check is the caller's. Not thread-safe: the caller serialises access to `data`.
class FakeAPIRoutes {
 public:
  // Absent path: 404 {"error": "Not found"}; known path, other method: 405. Each row the request
  // changes is appended to `changes` in the order of the changes (rows as FakeTableRows shapes
  // them): a read stamp is an UPDATE of "org_share_notifications", a reaction added or removed an
  // INSERT or DELETE of "org_share_notification_reactions", a deleted item the DELETE of each of
  // its reactions, then its own. A request that changes nothing (a second read stamp, a reaction
  // already there) reports nothing.
  static ScriptedReply answer(FakeAPIData& data, const RecordedRequest& request, std::vector<DataChange>& changes);
};

}  // namespace pelk::fakes
