#pragma once

#include <libsecret/secret.h>

#include <string>
#include <vector>

namespace pelk::desktop {
class BoundedSteps;
}

namespace pelk::desktop::libsecretstore {

// The search-again rule. A read of an item a search just found that fails as for a deleted item
// (LibsecretErrors' objectMissing) is a deletion by another client only when a new search no
// longer finds the item: a service that left the bus or was replaced makes every read fail that
// way too, and a service may list an item it will not hand out. Telling those apart keeps an
// item that is still there from reading as absent, which would sign the user out.
//
// Thread-safety: a free function; safe from any thread with a client of its own or libsecret's.
// Time-outs: the search is one blocking step, bounded by `steps`; a search past its bound says
// unknown.

// What a new search for `names` says of `paths`, items whose reads failed as for deleted ones.
enum class SearchedAgain {
  // The search answered without any of them: they were deleted.
  deleted,
  // The search answered and still found one: the service lists an item it does not hand out.
  stillListed,
  // The search failed: it says nothing about them.
  unknown,
};

SearchedAgain searchAgain(SecretService* client, GHashTable* names, const std::vector<std::string>& paths,
                          BoundedSteps& steps);

}  // namespace pelk::desktop::libsecretstore
