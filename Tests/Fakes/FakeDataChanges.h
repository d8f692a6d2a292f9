#pragma once

#include <vector>

#include "Tests/Fakes/DataChange.h"
#include "Tests/Fakes/FakeAPIData.h"

namespace pelk::fakes {

// Row changes that someone other than the client makes (a colleague shares, reacts, a call
// starts), applied to FakeAPIData so that the API tells the same story as the change feed.
// Not thread-safe: the caller serialises access to `data`.
class FakeDataChanges {
 public:
  // Applies `change` and returns what the feed reports, in order: the change with its rows
  // completed ("record" the whole row after it, "old_record" the whole row before it, shaped as
  // FakeTableRows shapes them). By table:
  //   "collab_sessions"                   rows are session documents of the organisation named
  //                                       by "org_id"; INSERT needs an "id" not there yet
  //   "org_share_notifications"           INSERT needs "id" and a known "org_id" ("created_at"
  //                                       defaults to now); the item goes first in the user's
  //                                       feed when "target_id" is the user's id, first in their
  //                                       own shares when "actor_id" is, and nowhere otherwise
  //                                       (still reported); a DELETE also deletes its reactions
  //   "org_share_notification_reactions"  INSERT needs "notification_id" of a known item,
  //                                       "user_id" and one of the five emoji; "id" and
  //                                       "created_at" are filled in when absent
  // UPDATE and DELETE find the row by "id" (in the organisation "org_id" names, or in any when
  // it names none); UPDATE sets the record's members on the row. Throws std::invalid_argument,
  // leaving `data` as it was, when the change cannot be applied (unknown type or table, missing
  // or unknown ids, a duplicate INSERT).
  static std::vector<DataChange> apply(FakeAPIData& data, const DataChange& change);
};

}  // namespace pelk::fakes
