#pragma once

#include <string_view>

namespace pelk {

// The running system's version as the web application reads it (major.minor.patch). On this
// platform that is the kernel's release ("6.1.0-18-amd64" gives 6.1.0): the one version number
// every Linux system has, whatever its distribution.
//
// Thread-safety: a value; current() may be called from any thread.
struct OperatingSystemVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;

  // The leading decimal numbers of a release text, separated by "."; a part that is missing or
  // does not start with a digit counts 0, and reading stops at the first part that does not.
  static OperatingSystemVersion fromRelease(std::string_view release);

  // The running kernel's (uname); 0.0.0 when the system does not say.
  static OperatingSystemVersion current();

  bool operator==(const OperatingSystemVersion&) const = default;
};

}  // namespace pelk
