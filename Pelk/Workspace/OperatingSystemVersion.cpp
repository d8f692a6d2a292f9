/*
 * Reads the kernel release through uname and takes its leading dot-separated numbers with
 * std::from_chars.
 */
#include "Pelk/Workspace/OperatingSystemVersion.h"

#include <sys/utsname.h>

#include <charconv>

namespace pelk {

OperatingSystemVersion OperatingSystemVersion::fromRelease(std::string_view release) {
  int parts[3] = {0, 0, 0};
  const char* cursor = release.data();
  const char* const end = release.data() + release.size();
  for (int& part : parts) {
    int value = 0;
    const auto [next, error] = std::from_chars(cursor, end, value);
    if (error != std::errc() || value < 0) break;
    part = value;
    cursor = next;
    // For "5.15" the text ends after the second number, so patch stays 0; a failed or negative
    // number leaves its part and the rest at 0.
    if (cursor == end || *cursor != '.') break;
    ++cursor;
  }
  return {parts[0], parts[1], parts[2]};
}

OperatingSystemVersion OperatingSystemVersion::current() {
  struct utsname name {};
  if (uname(&name) != 0) return {};
  return fromRelease(name.release);
}

}  // namespace pelk
