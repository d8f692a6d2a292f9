#pragma once

#include <cstdint>

namespace pelk {

// Blurs an 8-bit alpha image in place with three box passes each way, close to a Gaussian of
// standard deviation `radius`. Cairo has no blur of its own, and the brand mark's glow is a
// blurred copy of the mark. Pixels beyond the edges count as transparent.
//
// Pure; `data` holds `height` rows of `stride` bytes, `width` of them used.
void blurAlpha(std::uint8_t* data, int width, int height, int stride, int radius);

}  // namespace pelk
