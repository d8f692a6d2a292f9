/*
 * Turns a kernel release string into "major.minor.patch" and caches the running kernel's:
 * platformVersion passes uname's release through platformVersionOf once, using an empty release,
 * hence "0.0.0", when uname fails.
 */
#include "Sources/Helpers/Version.h"

#include <sys/utsname.h>

#include <cstdint>

namespace pelk::helpers {

std::string platformVersionOf(std::string_view release) {
  std::string text;
  std::size_t at = 0;
  for (int part = 0; part < 3; ++part) {
    std::uint64_t number = 0;
    bool any = false;
    // A part ends at its first non-digit or after nine digits, so the number never overflows.
    while (at < release.size() && release[at] >= '0' && release[at] <= '9' && number < 100'000'000) {
      number = number * 10 + static_cast<std::uint64_t>(release[at] - '0');
      any = true;
      ++at;
    }
    if (part > 0) text += '.';
    text += std::to_string(any ? number : 0);
    // Only a "." continues the version; anything else ends it, and the rest counts as 0.
    if (any && at < release.size() && release[at] == '.') {
      ++at;
    } else {
      at = release.size();
    }
  }
  return text;
}

const std::string& platformVersion() {
  static const std::string* const version = [] {
    struct utsname name {};
    return new std::string(platformVersionOf(::uname(&name) == 0 ? name.release : ""));
  }();
  return *version;
}

}  // namespace pelk::helpers
