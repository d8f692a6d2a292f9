#pragma once

#include <string>
#include <string_view>

namespace pelk::helpers {

// The client library's identity, as the realtime clients' "X-Client-Info" value names it.
inline constexpr std::string_view version = "2.43.1";

// The library reports the system it really runs on, "Linux", where the original client names
// its own platform: the value describes the running client, so a fixed foreign name would mislead
// whoever reads it.
inline constexpr std::string_view platform = "Linux";

// The kernel's version as "major.minor.patch" (a missing number is 0), read once.
const std::string& platformVersion();

// "6.1.0-18-amd64" → "6.1.0", "5.15" → "5.15.0": the first three numbers of a kernel release.
std::string platformVersionOf(std::string_view release);

}  // namespace pelk::helpers
