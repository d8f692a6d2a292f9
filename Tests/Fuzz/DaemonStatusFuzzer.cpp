// Arbitrary bytes read as the sync daemon's reply to "mpd.status" on its socket, as the status
// client reads one: the JSON-RPC reply, then its result as the controller's status. Besides
// memory and undefined-behaviour faults, it stops when:
// - reading fails with anything but the JSON library's error or the nesting limit's;
// - a status that reads does not write and read back to itself.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "Pelk/Sync/ControllerStatus.h"
#include "Pelk/Sync/MPDRPCResponse.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "DaemonStatusFuzzer: %s\n", what);
  std::abort();
}

std::optional<pelk::ControllerStatus> status(const nlohmann::json& result) {
  try {
    return result.get<pelk::ControllerStatus>();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  } catch (...) {
    fail("a status failed to read with an unexpected error");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  pelk::MPDRPCResponse response;
  try {
    response = pelk::MPDRPCResponse::decode(reply);
  } catch (const nlohmann::json::exception&) {
    return 0;
  } catch (const std::length_error&) {
    return 0;
  } catch (...) {
    fail("a reply failed to read with an unexpected error");
  }
  if (!response.result) return 0;
  const auto read = status(*response.result);
  if (!read) return 0;
  const auto again = status(nlohmann::json(*read));
  if (!again) fail("a status that was read does not read again from what it writes");
  if (!(*again == *read)) fail("a status reads back as another");
  return 0;
}
