/*
 * Formats a duration as decimal seconds by splitting its nanosecond count into whole seconds and a
 * nine-digit fraction, written after the sign.
 */
#include "Sources/Clocks/DurationDescription.h"

#include <cstdint>

namespace pelk::clocks {

std::string durationDescription(core::Duration duration) {
  constexpr std::uint64_t perSecond = 1'000'000'000;
  const std::int64_t count = duration.count();
  // The magnitude as unsigned, which also holds that of the lowest count.
  const std::uint64_t magnitude = count < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(count)
                                            : static_cast<std::uint64_t>(count);
  std::string fraction = std::to_string(magnitude % perSecond);
  // Pads on the left to nine digits, then drops trailing zeros but keeps one digit: -2500000000
  // gives 2 and 500000000, trimmed to 5, so "-2.5 seconds".
  fraction.insert(0, 9 - fraction.size(), '0');
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  std::string text = count < 0 ? "-" : "";
  text += std::to_string(magnitude / perSecond);
  text += '.';
  text += fraction;
  text += " seconds";
  return text;
}

}  // namespace pelk::clocks
