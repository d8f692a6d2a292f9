/*
 * Reads the daemon's process id from text and tests whether that process exists, both without
 * throwing.
 */
#include "Pelk/Sync/ProcessID.h"

#include <signal.h>

#include <charconv>

#include "Pelk/Sync/UnicodeText.h"
#include "Platform/Core/UTF8.h"

namespace pelk {

std::optional<std::int32_t> ProcessID::parse(std::string_view text) noexcept {
  if (!core::isValidUTF8(text)) return std::nullopt;
  text = UnicodeText::trimmed(text);
  // from_chars takes a "-" but not a "+".
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // So "+42" gives 42, while "+-42" is refused rather than read as -42.
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed and fit 32 bits: "12a" and "2147483648" both give none.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool ProcessID::exists(std::int32_t id) noexcept { return id > 0 && ::kill(static_cast<pid_t>(id), 0) == 0; }

}  // namespace pelk
