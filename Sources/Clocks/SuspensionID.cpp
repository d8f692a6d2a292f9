/*
 * Draws random suspension identifiers from a 64-bit Mersenne Twister kept per thread.
 */
#include "Sources/Clocks/SuspensionID.h"

#include <random>

namespace pelk::clocks {

SuspensionID SuspensionID::random() {
  // Seeded once per thread from eight words of entropy; two draws fill the 128 bits.
  thread_local std::mt19937_64 generator = [] {
    std::random_device entropy;
    std::seed_seq seed{entropy(), entropy(), entropy(), entropy(), entropy(), entropy(), entropy(), entropy()};
    return std::mt19937_64(seed);
  }();
  return SuspensionID{generator(), generator()};
}

}  // namespace pelk::clocks
