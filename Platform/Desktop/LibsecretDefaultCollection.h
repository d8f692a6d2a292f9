#pragma once

#include <libsecret/secret.h>

#include <string>
#include <string_view>

#include "Platform/Core/GLibOwners.h"

namespace pelk::desktop {
class BoundedSteps;
}

namespace pelk::desktop::libsecretstore {

// The collection the "default" alias names (where new items go), as the service says it now:
// whether it exists, whether it is locked, and its D-Bus path, which tells the items that live in
// it from those of other collections.
//
// Lifetime: a plain value. Thread-safety: a value; readDefaultCollection may be called from any
// thread with a client of its own or libsecret's. Time-outs: readDefaultCollection is one blocking
// step, bounded by `steps`.
struct DefaultCollection {
  bool exists = false;
  bool locked = false;
  std::string path;

  // Whether `itemPath` names an item of this collection.
  bool holds(std::string_view itemPath) const;
};

// Reads the default collection; one that does not exist (no alias, or an alias naming nothing)
// is nothing locked. The item client never loads the service's collections, so the proxy made
// here is a new one whose lock state was just read from the service. False with `error` set when
// the service did not say.
bool readDefaultCollection(SecretService* client, BoundedSteps& steps, core::GErrorOwner& error,
                           DefaultCollection& collection);

}  // namespace pelk::desktop::libsecretstore
