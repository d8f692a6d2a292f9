#pragma once

#include <array>

namespace pelk {

// The four blades of the brand mark, in the order they are drawn and fly in.
enum class PelkBlade { top, right, bottom, left };

inline constexpr std::array<PelkBlade, 4> allPelkBlades{PelkBlade::top, PelkBlade::right, PelkBlade::bottom,
                                                        PelkBlade::left};

}  // namespace pelk
