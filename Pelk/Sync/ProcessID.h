#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pelk {

// The daemon's process-id file as the launch agent reads it: decimal text, whitespace and line
// breaks around it allowed.
//
// Thread-safety: pure functions.
class ProcessID {
 public:
  // The number in `text` (the file's bytes): after trimming, an optional "+" or "-" and one or
  // more ASCII digits, nothing else, within the signed 32-bit range. None otherwise, and for
  // bytes that are not UTF-8.
  static std::optional<std::int32_t> parse(std::string_view text) noexcept;

  // Whether a process with this id exists (kill with signal 0 succeeds). False for 0 and for
  // negative ids: signal 0 to those would test a process group, or every process we may signal,
  // not one daemon.
  static bool exists(std::int32_t id) noexcept;
};

}  // namespace pelk
