/*
 * Manages the daemon's launch agent through the filesystem and a launchctl program from the
 * helpers folder. installAndStart makes the folders, writes the property list, loads it and
 * schedules verifyRunning. validatePlist rewrites the list when its first program argument differs
 * from the bundled binary, then always reloads; uninstall unloads and deletes the list.
 * Property-list writes and launchctl runs go to the blocking pool, each awaited before the next
 * step; liveness comes from the process-id file alone, read through ProcessID.
 */
#include "Pelk/Sync/MPDServiceManager.h"

#include <plist/plist.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <system_error>

#include "Pelk/Sync/FileBytes.h"
#include "Pelk/Sync/MPDConfigManager.h"
#include "Pelk/Sync/ProcessID.h"
#include "Pelk/Sync/UnicodeText.h"
#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/CancellationError.h"
#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/ProcessRunner.h"
#include "Platform/Core/Task.h"
#include "Platform/Core/TaskContinuation.h"
#include "Platform/Core/UTF8.h"

namespace pelk {
namespace fs = std::filesystem;
namespace {

// A deleter for libplist trees held as void, so that PlistNode frees a parsed or built dictionary
// with plist_free on every early return.
struct PlistFree {
  void operator()(void* node) const noexcept { plist_free(static_cast<plist_t>(node)); }
};
using PlistNode = std::unique_ptr<void, PlistFree>;

struct PlistTextFree {
  void operator()(char* text) const noexcept { plist_to_xml_free(text); }
};
using PlistText = std::unique_ptr<char, PlistTextFree>;

// The list this manager writes takes well under a kilobyte. libplist's parser recurses once per
// nesting level, so a list of some megabytes of "<array>" would exhaust the main thread's stack;
// within this bound the deepest list stays far from it.
constexpr std::size_t maxListBytes = 64 * 1024;

// The first of the list's "ProgramArguments", or none when the list is malformed: not a property
// list, its root not a dictionary, or "ProgramArguments" missing, not an array of strings, or empty.
std::optional<std::string> firstProgramArgument(const std::string& bytes) {
  // The size bound also keeps the cast to the parser's 32-bit length exact; an empty file counts
  // as malformed.
  if (bytes.empty() || bytes.size() > maxListBytes) return std::nullopt;
  plist_t parsed = nullptr;
  plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &parsed);
  // Taken into ownership before any check, so the tree is freed on each return below; a failed
  // parse leaves parsed null and root empty.
  const PlistNode root(parsed);
  if (!root || plist_get_node_type(parsed) != PLIST_DICT) return std::nullopt;
  plist_t arguments = plist_dict_get_item(parsed, "ProgramArguments");
  if (!arguments || plist_get_node_type(arguments) != PLIST_ARRAY) return std::nullopt;
  const std::uint32_t count = plist_array_get_size(arguments);
  if (count == 0) return std::nullopt;
  std::optional<std::string> first;
  // Every element is checked, not only the first: a list whose later arguments are not strings is
  // malformed even though only the first is returned.
  for (std::uint32_t i = 0; i < count; ++i) {
    plist_t item = plist_array_get_item(arguments, i);
    if (!item || plist_get_node_type(item) != PLIST_STRING) return std::nullopt;
    if (i == 0) {
      std::uint64_t length = 0;
      const char* text = plist_get_string_ptr(item, &length);
      if (!text) return std::nullopt;
      // Built from the pointer and length together, so exactly length bytes are copied rather than
      // stopping at a zero byte.
      first.emplace(text, static_cast<std::size_t>(length));
    }
  }
  return first;
}

// Makes `folder` with its parents unless something exists at its path; the error's text on failure.
std::optional<std::string> ensureFolder(const fs::path& folder) {
  std::error_code error;
  // Anything already at the path counts as success, even a plain file; writePlist later checks
  // that the folder really is one.
  if (fs::exists(folder, error)) return std::nullopt;
  // False with no error means the folder appeared between the two calls, for example made by
  // another process; both outcomes return none.
  if (fs::create_directories(folder, error) || !error) return std::nullopt;
  return error.message();
}

}  // namespace

MPDServiceManager::MPDServiceManager(Collaborators collaborators)
    : log_("com.pelk.desktop", "MPDServiceManager"), collaborators_(std::move(collaborators)) {}

std::optional<fs::path> MPDServiceManager::bundledBinaryURL() const {
  // With no helpers folder the path would be a relative "pelk" in the working folder, so no binary
  // is reported.
  if (collaborators_.helpersFolder.empty()) return std::nullopt;
  const fs::path binary = collaborators_.helpersFolder / "pelk";
  std::error_code error;
  if (!fs::exists(binary, error)) return std::nullopt;
  return binary;
}

fs::path MPDServiceManager::plistURL() const {
  return core::Paths::configHome() / "pelk-desktop" / "LaunchAgents" / (std::string(label) + ".plist");
}

fs::path MPDServiceManager::launchctlPath() const { return collaborators_.helpersFolder / "launchctl"; }

std::string MPDServiceManager::logURL() const { return (MPDConfigManager::folder() / ".service.log").string(); }

core::awaitable<void> MPDServiceManager::installAndStart() {
  const std::optional<fs::path> binary = bundledBinaryURL();
  if (!binary) {
    log_.error("Bundled pelk binary not found in app bundle");
    co_return;
  }
  const std::string executablePath = binary->string();

  // Both folders must exist before the write: writePlist refuses to make the LaunchAgents folder,
  // and the list names a log file in ~/Pelk/.
  if (auto failure = ensureFolder(plistURL().parent_path())) {
    log_.error("Failed to create LaunchAgents directory: %s", *failure);
    co_return;
  }
  if (auto failure = ensureFolder(MPDConfigManager::folder())) {
    log_.error("Failed to create ~/Pelk/: %s", *failure);
    co_return;
  }

  // Awaited before the load, so launchctl reads the finished list rather than an old or missing
  // one.
  auto writing = writePlistOffMain(executablePath);
  co_await std::move(writing);
  // Loaded without unloading first, whatever the service manager holds.
  auto loading = loadAgent();
  co_await std::move(loading);

  // The check runs on its own and keeps the manager alive until it has run, whether or not the
  // load worked: a failed load is exactly what it should report.
  auto self = shared_from_this();
  // shared_from_this needs the manager to be owned by a shared_ptr, as shared() gives; otherwise
  // it throws std::bad_weak_ptr. The spawned task is not awaited, so installAndStart returns right
  // after the load.
  core::spawn(core::mainExecutor(), [self]() -> core::awaitable<void> { co_await self->verifyRunning(); });
}

core::awaitable<void> MPDServiceManager::verifyRunning() {
  // Tests supply a clock to skip the real second; without one the process-wide clock is used.
  const std::shared_ptr<core::Clock> clock = collaborators_.clock ? collaborators_.clock : core::Clock::shared();
  try {
    co_await clock->sleep(std::chrono::seconds(1));
  } catch (const core::CancellationError&) {
    // Cut short: the check runs all the same.
  }
  // A single check with no retry: the daemon must have written a live process id within that one
  // second.
  if (isRunning()) {
    log_.info("MPD verified running");
    co_return;
  }
  log_.error("MPD failed to start — binary may be blocked by Gatekeeper");
  if (collaborators_.poster) {
    collaborators_.poster->showNotification(
        "mpd-start-failed", "Pelk Sync Failed to Start",
        "The sync service could not start. Try running: xattr -cr /Applications/Pelk.app");
  }
}

core::awaitable<void> MPDServiceManager::uninstall() {
  auto unloading = unloadAgent();
  co_await std::move(unloading);

  const fs::path plist = plistURL();
  std::error_code error;
  if (!fs::exists(plist, error)) co_return;
  if (fs::remove(plist, error)) {
    log_.info("Removed LaunchAgent plist");
  } else {
    // remove can return false with no error when the file vanished after the exists check, hence
    // the stock text.
    log_.error("Failed to remove plist: %s", error ? error.message() : std::string("No such file or directory"));
  }
}

core::awaitable<void> MPDServiceManager::validatePlist() {
  const fs::path plist = plistURL();
  std::error_code error;
  if (!fs::exists(plist, error)) co_return;

  const std::optional<fs::path> binary = bundledBinaryURL();
  if (!binary) {
    log_.error("Bundled pelk binary not found during plist validation");
    co_return;
  }
  const std::string executablePath = binary->string();

  const std::optional<std::string> bytes = FileBytes::read(plist);
  const std::optional<std::string> first = bytes ? firstProgramArgument(*bytes) : std::nullopt;
  // An unreadable or malformed list gives none, which never equals a path, so it is rewritten too;
  // an equal path skips the write.
  if (first != executablePath) {
    if (!first) {
      log_.error("Plist malformed, rewriting");
    } else {
      log_.info("Binary path changed (%s -> %s), updating plist", *first, executablePath);
    }
    auto writing = writePlistOffMain(executablePath);
    co_await std::move(writing);
  }
  // Always a restart, so the daemon runs the executable now in the helpers folder.
  auto unloading = unloadAgent();
  co_await std::move(unloading);
  auto loading = loadAgent();
  co_await std::move(loading);
}

core::awaitable<void> MPDServiceManager::writePlistOffMain(std::string executablePath) {
  // self keeps the manager alive for as long as the pool job holds the lambda.
  auto writing = [self = shared_from_this(), executablePath = std::move(executablePath)]() -> core::awaitable<void> {
    self->writePlist(executablePath);
    co_return;
  };
  const auto pool = core::blockingExecutor();
  auto written = core::runOn(pool, std::move(writing));
  co_await std::move(written);
}

void MPDServiceManager::writePlist(const std::string& executablePath) {
  const std::string log = logURL();
  const PlistNode dictionary(plist_new_dict());
  plist_t arguments = plist_new_array();
  // The daemon is started as "<executable> mpd run-daemon"; validatePlist compares only the first
  // of these three.
  plist_array_append_item(arguments, plist_new_string(executablePath.c_str()));
  plist_array_append_item(arguments, plist_new_string("mpd"));
  plist_array_append_item(arguments, plist_new_string("run-daemon"));
  plist_t root = dictionary.get();
  plist_dict_set_item(root, "Label", plist_new_string(label));
  plist_dict_set_item(root, "ProgramArguments", arguments);
  plist_dict_set_item(root, "RunAtLoad", plist_new_bool(1));
  plist_dict_set_item(root, "KeepAlive", plist_new_bool(1));
  plist_dict_set_item(root, "StandardOutPath", plist_new_string(log.c_str()));
  plist_dict_set_item(root, "StandardErrorPath", plist_new_string(log.c_str()));

  char* xml = nullptr;
  std::uint32_t length = 0;
  // xml starts null, so a call that produces nothing is caught below by the null or zero-length
  // check.
  plist_to_xml(root, &xml, &length);
  const PlistText text(xml);
  if (!text || length == 0) {
    log_.error("Failed to write plist: %s", std::string("The property list could not be serialized"));
    return;
  }

  const fs::path plist = plistURL();
  // The folder is made by installAndStart, never here (AtomicFile would make it).
  std::error_code error;
  // A missing folder is reported with ENOENT's text instead of letting AtomicFile create it.
  if (!fs::is_directory(plist.parent_path(), error)) {
    log_.error("Failed to write plist: %s", std::make_error_code(std::errc::no_such_file_or_directory).message());
    return;
  }
  try {
    // AtomicFile failures arrive as exceptions and are logged, not passed on, so the caller cannot
    // tell that a write failed.
    core::AtomicFile::write(plist, std::string_view(text.get(), length));
  } catch (const std::exception& failure) {
    log_.error("Failed to write plist: %s", std::string(failure.what()));
    return;
  }
  log_.info("Wrote LaunchAgent plist at %s", plist.string());
}

core::awaitable<void> MPDServiceManager::loadAgent() {
  std::vector<std::string> arguments{"load", plistURL().string()};
  auto running = runLaunchctl(std::move(arguments));
  const LaunchctlResult result = co_await std::move(running);
  if (result.status == 0) {
    log_.info("launchctl load succeeded");
  } else {
    log_.error("launchctl load exited with %d: %s", result.status, result.output);
  }
}

core::awaitable<void> MPDServiceManager::unloadAgent() {
  const fs::path plist = plistURL();
  std::error_code error;
  // Without a list there is nothing to unload, so launchctl is not run.
  if (!fs::exists(plist, error)) co_return;
  std::vector<std::string> arguments{"unload", plist.string()};
  auto running = runLaunchctl(std::move(arguments));
  const LaunchctlResult result = co_await std::move(running);
  // Exit status 3 is logged at debug level as a service that was not loaded, so a first install or
  // a repeated unload adds no error line.
  if (result.status == 3) {
    log_.debug("launchctl unload: service was not loaded");
  } else if (result.status == 0) {
    log_.info("launchctl unload succeeded");
  } else {
    log_.error("launchctl unload exited with %d: %s", result.status, result.output);
  }
}

core::awaitable<MPDServiceManager::LaunchctlResult> MPDServiceManager::runLaunchctl(
    std::vector<std::string> arguments) {
  // Without a helpers folder the path would be a bare "launchctl", which runs whatever file of
  // that name sits in the working folder.
  if (collaborators_.helpersFolder.empty()) {
    co_return LaunchctlResult{-1, "Cannot run launchctl: the helpers folder is unknown"};
  }
  const fs::path program = launchctlPath();
  // Captures by reference only (see URLSession's performOnce); the job is built in the body.
  core::ProcessRunner::Result ran = co_await core::withContinuation<core::ProcessRunner::Result>(
      [&](core::TaskContinuation<core::ProcessRunner::Result> continuation) {
        // The blocking pool runs the process; the job owns its own copy of the program path and
        // the moved arguments, then resumes the awaiting coroutine with the runner's result.
        core::asio::post(core::blockingExecutor(),
                         [program, arguments = std::move(arguments), continuation = std::move(continuation)]() mutable {
                           continuation.resume(core::ProcessRunner::run(program, arguments));
                         });
      });
  if (ran.status == -1) co_return LaunchctlResult{-1, std::move(ran.output)};
  // Output that is not valid UTF-8 is dropped whole rather than passed to the log; valid output is
  // trimmed of surrounding whitespace.
  std::string output = core::isValidUTF8(ran.output) ? std::string(UnicodeText::trimmed(ran.output)) : "";
  co_return LaunchctlResult{ran.status, std::move(output)};
}

bool MPDServiceManager::isRunning() const {
  // A missing or unreadable file, unparsable text, an id of zero or less, or a dead process all
  // read as not running.
  const std::optional<std::string> bytes = FileBytes::read(MPDConfigManager::folder() / ".mpd.pid");
  if (!bytes) return false;
  const std::optional<std::int32_t> id = ProcessID::parse(*bytes);
  return id && ProcessID::exists(*id);
}

}  // namespace pelk
