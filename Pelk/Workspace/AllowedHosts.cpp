/*
 * Lower-cases the host, drops one trailing dot, and accepts it when it equals an entry or ends
 * with one right after a dot; a host that is empty at that point is refused.
 */
#include "Pelk/Workspace/AllowedHosts.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace pelk {

bool AllowedHosts::contains(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  std::string normalized(host);
  std::transform(normalized.begin(), normalized.end(), normalized.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (normalized.empty()) return false;
  return std::any_of(entries.begin(), entries.end(), [&](std::string_view entry) {
    if (normalized == entry) return true;
    // "eu.app.pelk.dev" passes; "myapp.pelk.dev" fails because no dot stands before the entry.
    return normalized.size() > entry.size() && normalized.ends_with(entry) &&
           normalized[normalized.size() - entry.size() - 1] == '.';
  });
}

}  // namespace pelk
