// Arbitrary text read as the command-line tool's configuration (~/.pelk/config.json), from which
// the application takes over the tool's sign-in. Besides memory and undefined-behaviour faults, it
// stops when:
// - the reader throws;
// - a sign-in it takes does not read back the same from a configuration that holds only it.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "Pelk/Account/CLIConfigReader.h"

namespace {

using pelk::CLIAuth;
using pelk::CLIConfigReader;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "CLIConfigFuzzer: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<CLIAuth> auth;
  try {
    auth = CLIConfigReader::read(text);
  } catch (...) {
    fail("the reader threw");
  }
  if (!auth || !auth->cloudRefresh) return 0;
  const nlohmann::json alone{
      {"auth", {{"cloud_refresh", {{"token", auth->cloudRefresh->token}, {"as", auth->cloudRefresh->account}}}}}};
  if (CLIConfigReader::read(alone.dump()) != auth) fail("a sign-in reads back as another");
  return 0;
}
