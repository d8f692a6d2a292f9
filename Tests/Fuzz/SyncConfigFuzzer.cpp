// Arbitrary text read as the sync daemon's configuration file (~/Pelk/.config.toml), as the
// application reads it at start, then written back as the application writes it after a change.
// Besides memory and undefined-behaviour faults, it stops when:
// - a team or project is not stored under the composed (NFC) form of its id or name;
// - what the writer writes for the teams read does not read back to the same teams;
// - the writer writes text that is not UTF-8 for teams read from UTF-8 text (the application
//   ignores such a file at its next start, and with it every team).

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "Pelk/Sync/CanonicalText.h"
#include "Pelk/Sync/ConfigReader.h"
#include "Pelk/Sync/MPDConfigManager.h"
#include "Platform/Core/BackgroundFileWriter.h"
#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/UTF8.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "SyncConfigFuzzer: %s\n", what);
  std::abort();
}

pelk::MPDConfigManager& manager() {
  // The manager's teams belong to the main thread: this one, once it owns GLib's default context.
  static pelk::MPDConfigManager* const shared = [] {
    g_main_context_acquire(nullptr);
    // Never destroyed, as the application's; it only serialises here, so nothing is written.
    return new pelk::MPDConfigManager(std::make_shared<pelk::core::BackgroundFileWriter>(pelk::core::blockingExecutor()));
  }();
  return *shared;
}

void expectKeyedByComposedNames(const pelk::MPDConfigManager::TeamMap& teams) {
  for (const auto& [key, team] : teams) {
    if (key != pelk::CanonicalText::composed(team.id)) fail("a team is not keyed by its composed id");
    for (const auto& [projectKey, project] : team.projects) {
      if (projectKey != pelk::CanonicalText::composed(project.name)) fail("a project is not keyed by its composed name");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto teams = pelk::ConfigReader::read(text);
  expectKeyedByComposedNames(teams);
  // The application reads only a file that is UTF-8 (see MPDConfigManager::loadConfig).
  if (!pelk::core::isValidUTF8(text)) return 0;

  auto& configuration = manager();
  configuration.teams.set(teams);
  const std::string written = configuration.serializeConfig();
  if (!pelk::core::isValidUTF8(written)) fail("teams read from UTF-8 text were written as text that is not UTF-8");
  if (pelk::ConfigReader::read(written) != teams) fail("the written teams read back as other teams");
  return 0;
}
