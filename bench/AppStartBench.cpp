// A signed-in start of the installed client as a user meets it, against a bare WebKitGTK window
// program (pelk-bare-webview-window) loading the same page: the time from exec until the page has
// posted "bridgeReady", and the memory (PSS) of the program's process tree (the program, WebKit's
// network and web processes) at that moment.
//
// Both load the fake service's "/welcome", here a page that posts {"type": "bridgeReady"} to the
// "pelkBridge" handler and right after asks for "/bench-ready": that request, seen by the service,
// is the moment measured, the same way for both programs. The client starts with the "local"
// backend against the service and with its tokens in the Secret Service (so it checks the stored
// session, refreshes the token and shows the workspace), in configuration and data folders of its
// own, fresh for each run; the bare window gets fresh ones too. Each program keeps one cache folder
// from start to start, as a user's machine does: Mesa keeps the GL shaders it compiled there (a
// start without them spends most of a second compiling, on a software renderer, in both programs),
// and WebKit its caches. One unmeasured start of each fills it and warms the file cache; then the
// two alternate, and the medians and their ratios are printed. Goal: client/bare within 1.15
// (time) and 1.2 (PSS).
//
// With --first-start, each start gets an empty cache folder instead, as a program's first start on
// a machine does. With --timeline, one more start of the client follows with its debug log on,
// each line printed with the time after exec at which it arrived.
//
// Needs a display, a session bus and an unlocked Secret Service: run it through
// `cmake --build build --target bench-app-start` (installs the client into build/bench-install
// and runs this headless, on X and then on Wayland), or
// `scripts/headless [--wayland] build/bench/pelk-app-start-bench CLIENT BARE [RUNS] [--first-start] [--timeline]`.
// The first line of its output names the display both programs ran on.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Pelk/Account/AuthManager.h"
#include "Pelk/Core/KeychainService.h"
#include "Platform/Desktop/LibsecretStore.h"
#include "Tests/Fakes/FakeService.h"
#include "Tests/Support/ProcessTree.h"
#include "bench/ProcessTreeMemory.h"

extern char** environ;

namespace {

using namespace pelk;
using Clock = std::chrono::steady_clock;

constexpr const char* readyPath = "/bench-ready";
constexpr const char* accessToken = "bench-access-token";
constexpr const char* refreshToken = "bench-refresh-token";
// A guard against a start that never ends, far beyond any start worth measuring.
constexpr auto startLimit = std::chrono::seconds(120);

// The web application's first page as far as the start goes: it takes the bridge's messages and
// tells the host it is ready, as the real one does once its scripts have run.
constexpr const char* benchPage = R"html(<!DOCTYPE html>
<html lang="en">
<head><meta charset="utf-8"><title>Pelk</title></head>
<body>
<p>Pelk</p>
<script>
window.received = [];
window.__PELK_BRIDGE__ = { receiveFromNative(message) { window.received.push(message); } };
window.webkit?.messageHandlers?.pelkBridge?.postMessage({type: 'bridgeReady'});
fetch('/bench-ready', {cache: 'no-store'}).catch(() => {});
</script>
</body>
</html>
)html";

enum class Kind { bare, client };

const char* name(Kind kind) { return kind == Kind::bare ? "bare" : "client"; }

struct Sample {
  double milliseconds = 0;
  long pss = 0;
  // Where the memory is: each process of the tree by its short name, with its PSS in KiB.
  std::vector<std::pair<std::string, long>> processes;
};

// The tree's memory at this moment, in total and by process.
Sample measure(pid_t root, double milliseconds) {
  Sample sample{.milliseconds = milliseconds};
  sample.processes.emplace_back("(program)", bench::pssKiB(root));
  for (const test::ProcessEntry& process : test::descendants(root)) {
    sample.processes.emplace_back(process.name, bench::pssKiB(process.pid));
  }
  for (const auto& [processName, pss] : sample.processes) sample.pss += pss;
  return sample;
}

struct Programs {
  std::string client;
  std::string bare;
};

// Folders of their own (for one start, or a cache for all starts of a program), removed with it.
class RunFolder {
 public:
  RunFolder(const std::string& tag, std::initializer_list<const char*> folders)
      : root_(std::filesystem::temp_directory_path() / ("pelk-app-start-" + std::to_string(getpid()) + "-" + tag)) {
    std::filesystem::remove_all(root_);
    for (const char* folder : folders) {
      std::filesystem::create_directories(root_ / folder);
    }
  }
  ~RunFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  // Empties the folders, as made.
  void empty() {
    for (const auto& entry : std::filesystem::directory_iterator(root_)) {
      std::filesystem::remove_all(entry.path());
      std::filesystem::create_directory(entry.path());
    }
  }

  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;

  std::filesystem::path operator/(const char* folder) const { return root_ / folder; }

 private:
  std::filesystem::path root_;
};

// Each program's cache folder, kept from start to start unless emptied for each.
struct Caches {
  bool emptiedForEachStart = false;
  RunFolder bare{"bare-cache", {"cache"}};
  RunFolder client{"client-cache", {"cache"}};
};

// This process's environment with the user's folders replaced by the run's and the program's
// cache (and `extra` added).
std::vector<std::string> environmentFor(const RunFolder& folder, const RunFolder& cache,
                                        const std::vector<std::string>& extra) {
  const std::vector<std::pair<std::string, std::filesystem::path>> replaced{{"HOME", folder / "home"},
                                                                            {"XDG_CONFIG_HOME", folder / "config"},
                                                                            {"XDG_DATA_HOME", folder / "data"},
                                                                            {"XDG_STATE_HOME", folder / "state"},
                                                                            {"XDG_CACHE_HOME", cache / "cache"}};
  std::vector<std::string> environment;
  for (char** item = environ; *item; ++item) {
    const std::string entry = *item;
    const bool replace = std::any_of(replaced.begin(), replaced.end(),
                                     [&](const auto& pair) { return entry.rfind(pair.first + "=", 0) == 0; });
    if (!replace) environment.push_back(entry);
  }
  for (const auto& [key, path] : replaced) environment.push_back(key + "=" + path.string());
  environment.insert(environment.end(), extra.begin(), extra.end());
  return environment;
}

// The client's settings: the "local" backend on the service's port.
void writeClientSettings(const RunFolder& folder, std::uint16_t port) {
  const auto settings = folder / "config" / "pelk-desktop";
  std::filesystem::create_directories(settings);
  const std::string text = "{ \"backendTarget\": \"local\", \"devServerPort\": " + std::to_string(port) + " }\n";
  std::FILE* file = std::fopen((settings / "settings.json").c_str(), "w");
  if (!file) std::abort();
  std::fputs(text.c_str(), file);
  std::fclose(file);
}

// Signed in: the tokens and names the client keeps, in the Secret Service, and the service
// accepting those tokens. Set again before each start, since each start refreshes the token.
void signIn(desktop::SecretStore& secrets, fakes::FakeService& service) {
  service.setAccessToken(accessToken);
  service.setRefreshToken(refreshToken);
  const auto save = [&](const std::string& key, const std::string& value) {
    return secrets.store(KeychainService::defaultService, key, value).ok();
  };
  const bool stored = save(AuthManager::tokenKey, accessToken) && save(AuthManager::refreshTokenKey, refreshToken) &&
                      save(AuthManager::emailKey, "bench@example.com") && save(AuthManager::displayNameKey, "Bench");
  if (!stored) {
    std::fprintf(stderr, "The Secret Service took no tokens: run this through scripts/headless\n");
    std::exit(1);
  }
}

// Ends the program and whatever it started (WebKit's processes), and waits until they are gone.
void endTree(pid_t child) {
  const std::vector<pid_t> tree = bench::processTree(child);
  for (pid_t pid : tree) kill(pid, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  for (pid_t pid : tree) {
    while (pid != child && kill(pid, 0) == 0 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

// Starts the program and waits for the page's ready request. With `log`, the program's standard
// error is read line by line, each line kept with the time after exec it arrived.
std::optional<Sample> runOnce(Kind kind, const Programs& programs, fakes::FakeService& service,
                              desktop::SecretStore& secrets, Caches& caches,
                              std::vector<std::pair<double, std::string>>* log = nullptr) {
  RunFolder folder(name(kind), {"home", "config", "data", "state"});
  std::vector<std::string> extra;
  std::vector<std::string> arguments;
  if (kind == Kind::client) {
    writeClientSettings(folder, service.port());
    signIn(secrets, service);
    arguments = {programs.client};
    if (log) extra.push_back("G_MESSAGES_DEBUG=com.pelk.desktop");
  } else {
    arguments = {programs.bare, service.webAppURL() + "/welcome"};
  }
  RunFolder& cache = kind == Kind::client ? caches.client : caches.bare;
  if (caches.emptiedForEachStart) cache.empty();
  std::vector<std::string> environment = environmentFor(folder, cache, extra);
  std::vector<char*> envp;
  for (auto& item : environment) envp.push_back(item.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (auto& item : arguments) argv.push_back(item.data());
  argv.push_back(nullptr);

  int logPipe[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (log) {
    if (pipe2(logPipe, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_adddup2(&actions, logPipe[1], STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  service.clearRequests();
  const auto start = Clock::now();
  pid_t child = 0;
  if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
    std::fprintf(stderr, "Cannot start %s\n", argv[0]);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  std::thread reader;
  if (log) {
    close(logPipe[1]);
    reader = std::thread([fd = logPipe[0], start, log] {
      std::FILE* input = fdopen(fd, "r");
      char line[4096];
      while (std::fgets(line, sizeof line, input)) {
        const double at = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        std::string text = line;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        log->emplace_back(at, std::move(text));
      }
      std::fclose(input);
    });
  }

  std::optional<Sample> sample;
  while (Clock::now() - start < startLimit) {
    if (!service.requests("GET", readyPath).empty()) {
      const double milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      sample = measure(child, milliseconds);
      break;
    }
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) {
      std::fprintf(stderr, "%s ended before the page was ready (status %d)\n", name(kind), status);
      child = 0;
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  if (!sample) std::fprintf(stderr, "%s: the page did not become ready\n", name(kind));
  if (child != 0) endTree(child);
  if (reader.joinable()) reader.join();
  return sample;
}

template <class T>
T median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double loadAverage() {
  double load = 0;
  if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(file, "%lf", &load) != 1) load = 0;
    std::fclose(file);
  }
  return load;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  bool timeline = false;
  bool firstStart = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--timeline") {
      timeline = true;
    } else if (std::string(argv[i]) == "--first-start") {
      firstStart = true;
    } else {
      positional.emplace_back(argv[i]);
    }
  }
  if (positional.size() < 2) {
    std::fprintf(stderr, "usage: pelk-app-start-bench CLIENT BARE [RUNS] [--first-start] [--timeline]\n");
    return 2;
  }
  const Programs programs{.client = std::filesystem::absolute(positional[0]),
                          .bare = std::filesystem::absolute(positional[1])};
  const int runs = positional.size() > 2 ? std::max(1, std::atoi(positional[2].c_str())) : 7;

  fakes::FakeService service;
  service.setReply("GET", "/welcome", fakes::ScriptedReply::text(200, benchPage, "text/html; charset=utf-8"));
  desktop::LibsecretStore secrets;
  Caches caches{.emptiedForEachStart = firstStart};

  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* x = std::getenv("DISPLAY");
  if (wayland && !x) {
    std::printf("display: Wayland (%s)\n", wayland);
  } else {
    std::printf("display: X (%s)\n", x ? x : "none");
  }
  std::printf("load average before: %.2f\n", loadAverage());
  for (Kind kind : {Kind::bare, Kind::client}) {
    if (!runOnce(kind, programs, service, secrets, caches)) return 1;
  }
  std::map<Kind, std::vector<double>> times;
  std::map<Kind, std::vector<long>> memory;
  std::map<Kind, Sample> last;
  for (int run = 0; run < runs; ++run) {
    for (Kind kind : {Kind::bare, Kind::client}) {
      const auto sample = runOnce(kind, programs, service, secrets, caches);
      if (!sample) return 1;
      times[kind].push_back(sample->milliseconds);
      memory[kind].push_back(sample->pss);
      last[kind] = *sample;
      std::printf("run %d %-6s %8.1f ms %8ld KiB\n", run + 1, name(kind), sample->milliseconds, sample->pss);
      std::fflush(stdout);
    }
  }
  std::printf("load average after: %.2f\n", loadAverage());
  const double bareTime = median(times[Kind::bare]), clientTime = median(times[Kind::client]);
  const long bareMemory = median(memory[Kind::bare]), clientMemory = median(memory[Kind::client]);
  std::printf("median bare   %8.1f ms %8ld KiB\n", bareTime, bareMemory);
  std::printf("median client %8.1f ms %8ld KiB\n", clientTime, clientMemory);
  std::printf("start ratio %.3f (goal <= 1.15)\n", clientTime / bareTime);
  std::printf("PSS ratio   %.3f (goal <= 1.20)\n", static_cast<double>(clientMemory) / static_cast<double>(bareMemory));

  for (Kind kind : {Kind::bare, Kind::client}) {
    std::printf("%s's processes in the last run:", name(kind));
    for (const auto& [processName, pss] : last[kind].processes) std::printf(" %s %ld KiB;", processName.c_str(), pss);
    std::printf("\n");
  }

  if (timeline) {
    std::vector<std::pair<double, std::string>> log;
    const auto sample = runOnce(Kind::client, programs, service, secrets, caches, &log);
    std::printf("\ntimeline of one client start (debug log on):\n");
    for (const auto& [at, line] : log) std::printf("%8.1f ms  %s\n", at, line.c_str());
    if (sample) std::printf("%8.1f ms  the page's ready request reached the service\n", sample->milliseconds);
  }
  return 0;
}
