/*
 * Blurs an alpha plane with a running box sum, three times over. In each round the rows go into
 * scratch and then the columns go back into data, so the result ends in place.
 */
#include "Pelk/Account/AlphaBlur.h"

#include <vector>

namespace pelk {

namespace {

// One box pass over `count` samples `step` apart, reading from `in` and writing to `out`.
void boxPass(const std::uint8_t* in, std::uint8_t* out, int count, int step, int radius) {
  const int window = 2 * radius + 1;
  int sum = 0;
  // Seeds the sum with samples 0..radius, the window around index 0. Samples before the start
  // count as zero, so the edges fade out.
  for (int i = 0; i <= radius && i < count; ++i) sum += in[i * step];
  for (int i = 0; i < count; ++i) {
    // Rounds to nearest: radius 1 with a sum of 4 gives (4 + 1) / 3 = 1.
    out[i * step] = static_cast<std::uint8_t>((sum + window / 2) / window);
    const int entering = i + radius + 1;
    const int leaving = i - radius;
    if (entering < count) sum += in[entering * step];
    if (leaving >= 0) sum -= in[leaving * step];
  }
}

}  // namespace

void blurAlpha(std::uint8_t* data, int width, int height, int stride, int radius) {
  if (radius <= 0 || width <= 0 || height <= 0) return;
  std::vector<std::uint8_t> scratch(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height));
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < height; ++y) boxPass(data + y * stride, scratch.data() + y * stride, width, 1, radius);
    for (int x = 0; x < width; ++x) boxPass(scratch.data() + x, data + x, height, stride, radius);
  }
}

}  // namespace pelk
