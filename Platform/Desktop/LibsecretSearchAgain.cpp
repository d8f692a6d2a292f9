/*
 * Repeats the unlocked search for `names` and checks whether any of the given paths still appears,
 * with a failed search mapped to unknown.
 */
#include "Platform/Desktop/LibsecretSearchAgain.h"

#include <algorithm>

#include "Platform/Core/GLibOwners.h"
#include "Platform/Desktop/BoundedSteps.h"
#include "Platform/Desktop/LibsecretItemReads.h"

namespace pelk::desktop::libsecretstore {

SearchedAgain searchAgain(SecretService* client, GHashTable* names, const std::vector<std::string>& paths,
                          BoundedSteps& steps) {
  core::GErrorOwner error;
  core::GOwned<gchar*, g_strfreev> unlocked;
  if (!searchUnlocked(client, names, steps, error, unlocked)) return SearchedAgain::unknown;
  // Paths are compared as exact strings and one match is enough; locked paths are not asked for,
  // so a path now listed only as locked counts as deleted.
  for (gchar** path = unlocked.get(); path && *path; ++path) {
    if (std::find(paths.begin(), paths.end(), *path) != paths.end()) return SearchedAgain::stillListed;
  }
  return SearchedAgain::deleted;
}

}  // namespace pelk::desktop::libsecretstore
