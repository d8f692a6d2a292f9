/*
 * Implements the defaults: back-off values are read from fixed step tables, frames are coded
 * through AnyJSON's encoder and decoder, and the heartbeat strand is made lazily.
 */
#include "Sources/Realtime/OlderClient/Defaults.h"

#include <boost/asio/strand.hpp>

#include <array>
#include <cstddef>

#include "Platform/Core/DecodingError.h"
#include "Platform/Core/GlobalExecutor.h"

namespace pelk::realtime::older {

namespace {

constexpr std::array<double, 9> reconnectSteps = {0.01, 0.05, 0.1, 0.15, 0.2, 0.25, 0.5, 1.0, 2.0};
constexpr double reconnectCap = 5.0;
constexpr std::array<double, 3> rejoinSteps = {1.0, 2.0, 5.0};
constexpr double rejoinCap = 10.0;

template <std::size_t N>
double stepped(const std::array<double, N>& steps, double cap, int tries) noexcept {
  // Attempts past the table get the cap: with nine reconnect steps, try 9 gives 2 and try 10 gives
  // 5. Try 0 or a negative try reads index 0.
  if (tries > static_cast<int>(N)) return cap;
  const int index = tries < 1 ? 0 : tries - 1;
  return steps[static_cast<std::size_t>(index)];
}

}  // namespace

double Defaults::reconnectSteppedBackOff(int tries) noexcept { return stepped(reconnectSteps, reconnectCap, tries); }

double Defaults::rejoinSteppedBackOff(int tries) noexcept { return stepped(rejoinSteps, rejoinCap, tries); }

std::string Defaults::encode(const helpers::AnyJSON& value) { return helpers::AnyJSON::encoder().encode(value); }

std::optional<helpers::AnyJSON> Defaults::decode(std::string_view data) {
  try {
    helpers::AnyJSON value = helpers::AnyJSON::decoder().decodeValue(data);
    const auto kind = value.kind();
    // Valid JSON with a scalar at the top is refused like invalid text, because frames are arrays
    // or objects.
    if (kind != helpers::AnyJSON::Case::array && kind != helpers::AnyJSON::Case::object) return std::nullopt;
    return value;
  } catch (const core::DecodingError&) {
    return std::nullopt;
  }
}

core::asio::any_io_executor Defaults::heartbeatQueue() {
  // Leaked on purpose: see the header.
  static const auto* const queue = new core::asio::strand<core::asio::any_io_executor>(
      core::asio::make_strand(core::asio::any_io_executor(core::globalExecutor())));
  // The strand is converted to any_io_executor, and every copy refers to the same strand.
  return *queue;
}

}  // namespace pelk::realtime::older
