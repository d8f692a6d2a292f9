/*
 * Counts taps; the count keeps rising past seven, and the flag stays set.
 */
#include "Pelk/Account/LogoTapCounter.h"

namespace pelk {

bool LogoTapCounter::tap() noexcept {
  ++count_;
  if (count_ < tapsToUnlock) return false;
  unlocked_ = true;
  return true;
}

}  // namespace pelk
