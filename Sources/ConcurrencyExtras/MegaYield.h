#pragma once

#include <cstdint>

#include "Platform/Core/Asio.h"

namespace pelk::concurrency_extras {

// The yield count that "TASK_MEGA_YIELD_COUNT" asks for: an optional sign and decimal digits only,
// within the signed 64-bit range, clamped into 0...10000. Null, empty or anything else gives 20.
std::int64_t parseMegaYieldCount(const char* text) noexcept;

// parseMegaYieldCount of the environment as it was on the first call; fixed for the process.
// Thread-safe.
std::int64_t defaultMegaYieldCount();

// Lets every other ready job of the executors run, `count` times over: each round starts a
// detached task on the global executor that yields once, and waits for it. With 0 it returns at
// once; a negative count stops the process.
core::awaitable<void> megaYield(std::int64_t count = defaultMegaYieldCount());

}  // namespace pelk::concurrency_extras
