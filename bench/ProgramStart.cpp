/*
 * Prepares and runs one start of a benchmarked program. `RunFolder` makes a temporary folder tree
 * per process and tag. `environmentFor` points the user folders at it, and `signIn` or
 * `writeSettings` fill it. `commandLine` and `spawn` launch the program, `programProcess` finds
 * the real program below any wrapper, and `endTree` kills everything it started. A usual order is:
 * folders, sign-in, spawn, measure, end the tree, then empty or drop the folders.
 */
#include "bench/ProgramStart.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include "Pelk/Account/AuthManager.h"
#include "Pelk/Core/KeychainService.h"
#include "Platform/Desktop/SecretStore.h"
#include "Tests/Fakes/FakeService.h"
#include "Tests/Support/ProcessTree.h"
#include "bench/ProcessTreeMemory.h"

extern char** environ;

namespace pelk::bench {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* accessToken = "bench-access-token";
constexpr const char* refreshToken = "bench-refresh-token";

}  // namespace

// Also serves as the folder tag, giving names such as "pelk-bench-1234-bare" and
// "pelk-bench-1234-bare-cache".
const char* name(Program program) { return program == Program::bare ? "bare" : "client"; }

RunFolder::RunFolder(const std::string& tag, std::initializer_list<const char*> folders)
    : root_(std::filesystem::temp_directory_path() / ("pelk-bench-" + std::to_string(getpid()) + "-" + tag)) {
  // Clears anything left under the same name before creating the folders.
  std::filesystem::remove_all(root_);
  for (const char* folder : folders) {
    std::filesystem::create_directories(root_ / folder);
  }
}

RunFolder::~RunFolder() {
  // The non-throwing overload, since a destructor must not throw.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

void RunFolder::empty() {
  // Each top-level entry is removed and recreated empty, so the folders made by the constructor
  // survive while their contents go.
  for (const auto& entry : std::filesystem::directory_iterator(root_)) {
    std::filesystem::remove_all(entry.path());
    std::filesystem::create_directory(entry.path());
  }
}

std::vector<std::string> environmentFor(const StartFolder& folder, const CacheFolder& cache,
                                        const std::vector<std::string>& extra) {
  const std::vector<std::pair<std::string, std::filesystem::path>> replaced{{"HOME", folder / "home"},
                                                                            {"XDG_CONFIG_HOME", folder / "config"},
                                                                            {"XDG_DATA_HOME", folder / "data"},
                                                                            {"XDG_STATE_HOME", folder / "state"},
                                                                            {"XDG_CACHE_HOME", cache / "cache"}};
  // The first entry of a name is the one a program's getenv finds.
  const auto givenAgain = [&](const std::string& entry) {
    const auto equals = entry.find('=');
    // Entries without "=" cannot be overridden and are always kept.
    if (equals == std::string::npos) return false;
    // The name keeps its "=", so "HOME=" matches "HOME=/x" but not "HOMEDIR=/x"; for example,
    // "HOME=/home/u" yields "HOME=", which is in `replaced`, so it is dropped.
    const std::string name = entry.substr(0, equals + 1);
    return std::any_of(replaced.begin(), replaced.end(), [&](const auto& pair) { return name == pair.first + "="; }) ||
           std::any_of(extra.begin(), extra.end(), [&](const std::string& item) { return item.rfind(name, 0) == 0; });
  };
  std::vector<std::string> environment;
  for (char** item = environ; *item; ++item) {
    const std::string entry = *item;
    if (!givenAgain(entry)) environment.push_back(entry);
  }
  // The replacements and then `extra` come after the inherited entries they displaced.
  for (const auto& [key, path] : replaced) environment.push_back(key + "=" + path.string());
  environment.insert(environment.end(), extra.begin(), extra.end());
  return environment;
}

void writeSettings(const StartFolder& folder, const fakes::FakeService& service) {
  const auto settings = folder / "config" / "pelk-desktop";
  std::filesystem::create_directories(settings);
  const std::string text =
      "{ \"backendTarget\": \"local\", \"devServerPort\": " + std::to_string(service.port()) + " }\n";
  std::FILE* file = std::fopen((settings / "settings.json").c_str(), "w");
  // Without a settings file the client would not use the fake service, so the run stops.
  if (!file) std::abort();
  std::fputs(text.c_str(), file);
  std::fclose(file);
}

void signIn(const StartFolder& folder, fakes::FakeService& service, desktop::SecretStore& secrets) {
  writeSettings(folder, service);
  service.setAccessToken(accessToken);
  service.setRefreshToken(refreshToken);
  const auto save = [&](const std::string& key, const std::string& value) {
    return secrets.store(KeychainService::defaultService, key, value).ok();
  };
  // `&&` stops at the first store that fails, leaving the remaining keys unstored.
  const bool stored = save(AuthManager::tokenKey, accessToken) && save(AuthManager::refreshTokenKey, refreshToken) &&
                      save(AuthManager::emailKey, "bench@example.com") && save(AuthManager::displayNameKey, "Bench");
  if (!stored) {
    std::fprintf(stderr, "The Secret Service took no tokens: run this through scripts/headless\n");
    std::exit(1);
  }
}

std::vector<std::string> commandLine(Program program, const Programs& programs, const fakes::FakeService& service) {
  if (program == Program::client) return {programs.client};
  return {programs.bare, service.webAppURL() + "/welcome"};
}

pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment, int errorOutput) {
  // `posix_spawn` takes non-const `char*`, so mutable copies are made; they must outlive the call
  // below.
  std::vector<std::string> items = environment;
  std::vector<char*> envp;
  for (auto& item : items) envp.push_back(item.data());
  envp.push_back(nullptr);
  std::vector<std::string> words = arguments;
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (errorOutput >= 0) {
    posix_spawn_file_actions_adddup2(&actions, errorOutput, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  pid_t child = 0;
  // Plain `posix_spawn` does no PATH search, so `argv[0]` must be a usable path. Its return value
  // is an error number rather than -1 with errno.
  const int failed = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    std::fprintf(stderr, "Cannot start %s\n", argv[0]);
    std::exit(1);
  }
  return child;
}

void endTree(pid_t child) {
  // The tree is listed before any kill, while every process still has its parent chain to `child`.
  const std::vector<pid_t> tree = processTree(child);
  for (pid_t pid : tree) kill(pid, SIGKILL);
  int status = 0;
  // Only `child` can be reaped here; the others are not this process's children, so they are
  // polled with signal 0 every 5 ms.
  waitpid(child, &status, 0);
  // One 5-second deadline is shared by every process, so a stuck process cannot stretch the wait
  // past it.
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  for (pid_t pid : tree) {
    while (pid != child && kill(pid, 0) == 0 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

pid_t programProcess(pid_t child, const std::string& path) {
  std::error_code error;
  const auto executable = [&](pid_t pid) {
    // Errors are swallowed into `error`, so a process that is gone or unreadable yields an empty
    // path and simply does not match.
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
  };
  // `child` is checked first, then the descendants in listing order, and the first match wins.
  if (executable(child) == path) return child;
  for (const test::ProcessEntry& process : test::descendants(child)) {
    if (executable(process.pid) == path) return process.pid;
  }
  return 0;
}

double loadAverage() {
  double load = 0;
  if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
    // The first field of /proc/loadavg is the one-minute average; it reads as 0 when the file is
    // unreadable.
    if (std::fscanf(file, "%lf", &load) != 1) load = 0;
    std::fclose(file);
  }
  return load;
}

void printDisplay() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* x = std::getenv("DISPLAY");
  // Wayland is reported only when DISPLAY is unset; with both set, the X display is printed.
  if (wayland && !x) {
    std::printf("display: Wayland (%s)\n", wayland);
  } else {
    std::printf("display: X (%s)\n", x ? x : "none");
  }
}

}  // namespace pelk::bench
