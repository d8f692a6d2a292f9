#include "Tests/Support/Desktop/ApplicationWebData.h"

#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "Tests/Support/ScopedEnvironment.h"

namespace pelk::test {
namespace {

namespace fs = std::filesystem;

// The runtime folder the process started with, before any test's home took the environment's
// place: the headless wrapper's, which the wrapper removes once every process of the run has ended.
const std::optional<std::string> startRuntimeFolder = [] {
  const char* folder = std::getenv("XDG_RUNTIME_DIR");
  return folder != nullptr && folder[0] == '/' ? std::optional<std::string>(folder) : std::nullopt;
}();

// The process's folder for the session, made once, in the start's runtime folder (else the
// temporary folder). It is removed at exit too, but WebKit's network process, which ends only
// after this process, may still write into it: the wrapper's removal comes after that. Never
// destroyed: the exit handler reads it.
void removeProcessFolder();
const fs::path& processFolder() {
  static const fs::path* const folder = [] {
    const char* tmp = std::getenv("TMPDIR");
    const fs::path base =
        startRuntimeFolder ? fs::path(*startRuntimeFolder) : fs::path(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp");
    std::string pattern = (base / "pelk-webkit-XXXXXX").string();
    if (!g_mkdtemp(pattern.data())) throw std::runtime_error("cannot make " + pattern);
    return new fs::path(pattern);
  }();
  static const bool removedAtExit = std::atexit(&removeProcessFolder) == 0;
  static_cast<void>(removedAtExit);
  return *folder;
}

void removeProcessFolder() {
  std::error_code ignored;
  fs::remove_all(processFolder(), ignored);
}

}  // namespace

std::shared_ptr<desktop::WebKitDataStore> applicationWebDataStore() {
  static const std::shared_ptr<desktop::WebKitDataStore> store = [] {
    const ScopedEnvironment data("XDG_DATA_HOME", (processFolder() / "data").c_str());
    const ScopedEnvironment cache("XDG_CACHE_HOME", (processFolder() / "cache").c_str());
    // The application's session asks for the main thread: the one that owns the main context.
    GMainContext* context = g_main_context_default();
    const bool acquired = g_main_context_acquire(context);
    auto made = desktop::WebKitDataStore::application();
    if (acquired) g_main_context_release(context);
    return made;
  }();
  return store;
}

}  // namespace pelk::test
