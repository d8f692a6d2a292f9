// A signed-in start of the installed client as a user meets it, against a bare WebKitGTK window
// program (pelk-bare-webview-window) loading the same page: the time from exec until the page has
// posted "bridgeReady", and one second later (when the start's own work has settled) the memory
// (PSS) of the program's process tree (the program, WebKit's network and web processes), by process,
// and the program's own heap (its anonymous memory: every malloc arena, thread stacks).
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
// two alternate, and the medians and their ratios are printed, with each process's median PSS side
// by side. Goal: client/bare within 1.05, in time and in PSS.
//
// With --first-start, each start gets an empty cache folder instead, as a program's first start on
// a machine does. With --timeline, one more start of the client follows with its debug log on,
// each line printed with the time after exec at which it arrived.
//
// With --session, one more start of the client is used for a while as a user would, through the
// client's exported actions on the session bus: the tray panel opened and closed ten times, the
// page reloaded (the reloaded page names the fake service's organisation, so the panel's model
// fetches its spaces and share feed, and asks for a fresh token, as the web application does when
// its token is refused, so a token refresh follows), then the panel opened and closed ten times
// again with its lists filled; the client process's PSS and heap before and after show what such
// use leaves behind, and the PSS of each process of its tree before and after.
//
// With --client-env NAME=VALUE (repeatable), the client's starts get that variable too: to weigh
// an allocator setting (MALLOC_ARENA_MAX=2, say) against the same bare window.
//
// With --settle SECONDS, the memory is measured that long after the page is ready instead of one
// second. With --smaps DIR, each program's memory map at that moment (its last start's) is copied
// to DIR/bare.smaps and DIR/client.smaps, and each of its WebKit processes' to
// DIR/bare.NAME.smaps and DIR/client.NAME.smaps (NAME: the process's short name), to see which
// mappings make the difference; with --session too, the client's tree after its session as
// DIR/client-after-session*.smaps.
//
// With --heaptrack DIR, one more start of each program runs under heaptrack (DIR/bare.zst,
// DIR/client.zst), ended one second after the page is ready (the client after its session, with
// --session); `heaptrack_print --print-peaks` on
// the two files names the call sites behind the difference. Under heaptrack a start takes far
// longer, so the wait for the page is longer too.
//
// Needs a display, a session bus and an unlocked Secret Service: run it through
// `cmake --build build --target bench-app-start` (installs the client into build/bench-install
// and runs this headless, on X and then on Wayland), or
// `scripts/headless [--wayland] build/bench/pelk-app-start-bench CLIENT BARE [RUNS] [--first-start] [--timeline]`.
// The first line of its output names the display both programs ran on.
#include <fcntl.h>
#include <gio/gio.h>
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
#include <fstream>
#include <functional>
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
// A guard against a start that never ends, far beyond any start worth measuring; under heaptrack,
// which reads every library's symbols as it is loaded, a start takes minutes.
constexpr auto startLimit = std::chrono::seconds(120);
constexpr auto profiledStartLimit = std::chrono::seconds(600);
// From the page's ready request to the moment measured, unless --settle says otherwise: what the
// start still does right after (the token refresh's save, the panel's model filling) counts.
constexpr auto defaultSettle = std::chrono::milliseconds(1000);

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
if (performance.getEntriesByType('navigation')[0]?.type === 'reload') {
  window.webkit?.messageHandlers?.pelkBridge?.postMessage({type: 'activeOrgChanged', payload: {orgId: 'org-ada', orgSlug: 'ada'}});
  window.webkit?.messageHandlers?.pelkBridge?.postMessage({type: 'requestAuth'});
}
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
  // The program's own anonymous memory (its heap), in KiB.
  long heap = 0;
  // Where the memory is: each process of the tree by its short name, with its PSS in KiB.
  std::vector<std::pair<std::string, long>> processes;
};

// The tree's memory at this moment, in total and by process.
Sample measure(pid_t root, double milliseconds) {
  Sample sample{.milliseconds = milliseconds, .heap = bench::anonymousKiB(root)};
  sample.processes.emplace_back("(program)", bench::pssKiB(root));
  for (const test::ProcessEntry& process : test::descendants(root)) {
    sample.processes.emplace_back(process.name, bench::pssKiB(process.pid));
  }
  for (const auto& [processName, pss] : sample.processes) sample.pss += pss;
  return sample;
}

// Copies the memory map (/proc/PID/smaps) of `root` to FOLDER/TAG.smaps and of each process below
// it to FOLDER/TAG.NAME.smaps (NAME: its short name; a later process of the same name replaces an
// earlier one), to see which mappings make a difference.
void copyMaps(pid_t root, const std::string& folder, const std::string& tag) {
  const auto copy = [&](pid_t pid, const std::string& file) {
    // Read as a stream: /proc's files give no size to copy by.
    std::ifstream map("/proc/" + std::to_string(pid) + "/smaps");
    std::ofstream(folder + "/" + file) << map.rdbuf();
  };
  copy(root, tag + ".smaps");
  for (const test::ProcessEntry& process : test::descendants(root)) copy(process.pid, tag + "." + process.name + ".smaps");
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

// Each program's cache folder, kept from start to start unless emptied for each, and what every
// start shares besides.
struct Caches {
  bool emptiedForEachStart = false;
  std::chrono::milliseconds settle = defaultSettle;
  // Where each program's memory map (/proc/PID/smaps) at the moment measured is copied, the last
  // start's kept; empty: nowhere.
  std::string smapsFolder;
  // Added to the client's environment.
  std::vector<std::string> clientEnvironment;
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

// What one start does besides the measured start itself.
struct RunOptions {
  // The program's standard error, line by line, each line with the time after exec it arrived.
  std::vector<std::pair<double, std::string>>* log = nullptr;
  // Run under heaptrack, its output in this file (".zst" is added); ended gently so that it ends
  // its file.
  std::string heaptrackOutput;
  // Called with the program's process once its start has been measured, before it is ended.
  std::function<void(pid_t)> use;
};

// The program's own process: `child` itself, or under heaptrack the descendant that runs `path`.
pid_t programProcess(pid_t child, const std::string& path) {
  std::error_code error;
  const auto executable = [&](pid_t pid) {
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
  };
  if (executable(child) == path) return child;
  for (const test::ProcessEntry& process : test::descendants(child)) {
    if (executable(process.pid) == path) return process.pid;
  }
  return 0;
}

// Starts the program and waits for the page's ready request, then `settle`, and measures.
std::optional<Sample> runOnce(Kind kind, const Programs& programs, fakes::FakeService& service,
                              desktop::SecretStore& secrets, Caches& caches, const RunOptions& options = {}) {
  RunFolder folder(name(kind), {"home", "config", "data", "state"});
  std::vector<std::string> extra;
  std::vector<std::string> arguments;
  const std::string& program = kind == Kind::client ? programs.client : programs.bare;
  if (!options.heaptrackOutput.empty()) arguments = {"/usr/bin/heaptrack", "-o", options.heaptrackOutput};
  if (kind == Kind::client) {
    writeClientSettings(folder, service.port());
    signIn(secrets, service);
    arguments.push_back(program);
    extra = caches.clientEnvironment;
    if (options.log) extra.push_back("G_MESSAGES_DEBUG=com.pelk.desktop");
  } else {
    arguments.push_back(program);
    arguments.push_back(service.webAppURL() + "/welcome");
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
  if (options.log) {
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
  if (options.log) {
    close(logPipe[1]);
    reader = std::thread([fd = logPipe[0], start, log = options.log] {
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
  const auto limit = options.heaptrackOutput.empty() ? startLimit : profiledStartLimit;
  while (Clock::now() - start < limit) {
    if (!service.requests("GET", readyPath).empty()) {
      const double milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      std::this_thread::sleep_for(caches.settle);
      const pid_t measured = programProcess(child, program);
      sample = measure(measured != 0 ? measured : child, milliseconds);
      if (!caches.smapsFolder.empty()) copyMaps(measured != 0 ? measured : child, caches.smapsFolder, name(kind));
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
  if (sample && options.use) options.use(programProcess(child, program));
  if (child != 0 && !options.heaptrackOutput.empty()) {
    // heaptrack writes its file once the program has ended; WebKit's processes follow their parent.
    if (const pid_t profiled = programProcess(child, program)) kill(profiled, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    child = 0;
  }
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

// Each process name's PSS in one run (processes of the same name added up).
std::map<std::string, long> byName(const Sample& sample) {
  std::map<std::string, long> named;
  for (const auto& [processName, pss] : sample.processes) named[processName] += pss;
  return named;
}

// The median PSS of each process name over the runs, bare beside client.
void printProcessTable(const std::map<Kind, std::vector<Sample>>& samples) {
  std::map<std::string, std::map<Kind, std::vector<long>>> named;
  for (const auto& [kind, runs] : samples) {
    for (const Sample& sample : runs) {
      for (const auto& [processName, pss] : byName(sample)) named[processName][kind].push_back(pss);
    }
  }
  std::printf("\nmedian PSS by process (KiB)        bare     client   client/bare\n");
  for (const auto& [processName, kinds] : named) {
    const auto medianOf = [&](Kind kind) {
      const auto found = kinds.find(kind);
      return found == kinds.end() ? 0L : median(found->second);
    };
    const long bare = medianOf(Kind::bare), client = medianOf(Kind::client);
    std::printf("%-28s %10ld %10ld", processName.c_str(), bare, client);
    if (bare > 0) std::printf("   %.3f", static_cast<double>(client) / static_cast<double>(bare));
    std::printf("\n");
  }
}

// The client's exported actions, activated over the session bus as a desktop's menus do.
class ClientActions {
 public:
  ClientActions() : bus_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {}
  ~ClientActions() {
    if (bus_) g_object_unref(bus_);
  }
  ClientActions(const ClientActions&) = delete;
  ClientActions& operator=(const ClientActions&) = delete;

  bool activate(const char* action) {
    if (!bus_) return false;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "com.pelk.desktop", "/com/pelk/desktop", "org.gtk.Actions", "Activate",
        g_variant_new("(s@av@a{sv})", action, g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0),
                      g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (error) {
      std::fprintf(stderr, "Activating %s: %s\n", action, error->message);
      g_error_free(error);
      return false;
    }
    g_variant_unref(reply);
    return true;
  }

 private:
  GDBusConnection* bus_;
};

// Waits until `done` holds, up to `limit`.
template <class Condition>
bool waitFor(Condition done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Opens and closes the panel ten times; false when the client did not take the action.
bool togglePanel(ClientActions& actions) {
  for (int step = 0; step < 20; ++step) {
    if (!actions.activate("toggle-panel")) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  return true;
}

// A session of use of a started client: the panel opened and closed ten times, a page reload
// and the token refresh the reloaded page asks for, the panel again. The client's own process
// before and after.
void useClient(pid_t client, fakes::FakeService& service, const std::string& smapsFolder) {
  const auto show = [client](const char* moment) {
    std::printf("  %-36s PSS %8ld KiB, heap %8ld KiB\n", moment, bench::pssKiB(client), bench::anonymousKiB(client));
    std::fflush(stdout);
  };
  const long pssBefore = bench::pssKiB(client), heapBefore = bench::anonymousKiB(client);
  const Sample treeBefore = measure(client, 0);
  std::printf("\nsession of use, the client process:\n");
  show("at start");
  ClientActions actions;
  bool ok = togglePanel(actions);
  show("panel opened and closed 10 times");
  const std::size_t refreshes = service.requests("POST", "/api/v1/device-refresh").size();
  service.clearRequests();
  ok = ok && actions.activate("reload");
  const bool reloaded = ok && waitFor([&] { return !service.requests("GET", readyPath).empty(); },
                                      std::chrono::seconds(30));
  const bool refreshed =
      reloaded && waitFor([&] { return !service.requests("POST", "/api/v1/device-refresh").empty(); },
                          std::chrono::seconds(30));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  show(reloaded && refreshed ? "page reloaded, token refreshed" : "RELOAD OR REFRESH MISSING");
  ok = ok && togglePanel(actions);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  show("panel 10 times again, lists filled");
  const long pssAfter = bench::pssKiB(client), heapAfter = bench::anonymousKiB(client);
  const Sample treeAfter = measure(client, 0);
  if (!smapsFolder.empty()) copyMaps(client, smapsFolder, "client-after-session");
  if (!ok) std::printf("  AN ACTION FAILED\n");
  std::printf("  PSS by process (KiB)            at start   after    growth\n");
  const std::map<std::string, long> before = byName(treeBefore), after = byName(treeAfter);
  for (const auto& [processName, pss] : after) {
    const auto found = before.find(processName);
    const long start = found == before.end() ? 0 : found->second;
    std::printf("  %-28s %10ld %10ld %+8ld\n", processName.c_str(), start, pss, pss - start);
  }
  std::printf("  %-28s %10ld %10ld %+8ld\n", "(tree)", treeBefore.pss, treeAfter.pss, treeAfter.pss - treeBefore.pss);
  std::printf("  (%zu token refresh(es) during the start)\n", refreshes);
  std::printf("growth: PSS %+ld KiB, heap %+ld KiB (goal: within 10 MB)\n", pssAfter - pssBefore, heapAfter - heapBefore);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  bool timeline = false;
  bool firstStart = false;
  bool session = false;
  std::string heaptrackFolder;
  std::vector<std::string> clientEnvironment;
  auto settle = defaultSettle;
  std::string smapsFolder;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--timeline") {
      timeline = true;
    } else if (argument == "--first-start") {
      firstStart = true;
    } else if (argument == "--session") {
      session = true;
    } else if (argument == "--settle" && i + 1 < argc) {
      settle = std::chrono::milliseconds(static_cast<long>(std::atof(argv[++i]) * 1000));
    } else if (argument == "--smaps" && i + 1 < argc) {
      smapsFolder = std::filesystem::absolute(argv[++i]);
      std::filesystem::create_directories(smapsFolder);
    } else if (argument == "--client-env" && i + 1 < argc) {
      clientEnvironment.emplace_back(argv[++i]);
    } else if (argument == "--heaptrack" && i + 1 < argc) {
      heaptrackFolder = std::filesystem::absolute(argv[++i]);
    } else {
      positional.emplace_back(argument);
    }
  }
  if (positional.size() < 2) {
    std::fprintf(stderr,
                 "usage: pelk-app-start-bench CLIENT BARE [RUNS] [--first-start] [--timeline] [--session] "
                 "[--heaptrack DIR] [--client-env NAME=VALUE] [--settle SECONDS] [--smaps DIR]\n");
    return 2;
  }
  const Programs programs{.client = std::filesystem::absolute(positional[0]),
                          .bare = std::filesystem::absolute(positional[1])};
  const int runs = positional.size() > 2 ? std::max(0, std::atoi(positional[2].c_str())) : 7;

  fakes::FakeService service;
  service.setReply("GET", "/welcome", fakes::ScriptedReply::text(200, benchPage, "text/html; charset=utf-8"));
  desktop::LibsecretStore secrets;
  Caches caches{.emptiedForEachStart = firstStart,
                .settle = settle,
                .smapsFolder = smapsFolder,
                .clientEnvironment = clientEnvironment};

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
  std::map<Kind, std::vector<Sample>> samples;
  for (int run = 0; run < runs; ++run) {
    for (Kind kind : {Kind::bare, Kind::client}) {
      const auto sample = runOnce(kind, programs, service, secrets, caches);
      if (!sample) return 1;
      samples[kind].push_back(*sample);
      std::printf("run %d %-6s %8.1f ms %8ld KiB (program's heap %7ld KiB)\n", run + 1, name(kind),
                  sample->milliseconds, sample->pss, sample->heap);
      std::fflush(stdout);
    }
  }
  if (runs > 0) {
    std::printf("load average after: %.2f\n", loadAverage());
    const auto medianOf = [&](Kind kind, auto field) {
      std::vector<double> values;
      for (const Sample& sample : samples[kind]) values.push_back(static_cast<double>(field(sample)));
      return median(values);
    };
    const auto time = [](const Sample& sample) { return sample.milliseconds; };
    const auto pss = [](const Sample& sample) { return sample.pss; };
    const auto heap = [](const Sample& sample) { return sample.heap; };
    for (Kind kind : {Kind::bare, Kind::client}) {
      std::printf("median %-6s %8.1f ms %8.0f KiB (program's heap %7.0f KiB)\n", name(kind), medianOf(kind, time),
                  medianOf(kind, pss), medianOf(kind, heap));
    }
    std::printf("start ratio %.3f (goal <= 1.05)\n", medianOf(Kind::client, time) / medianOf(Kind::bare, time));
    std::printf("PSS ratio   %.3f (goal <= 1.05)\n", medianOf(Kind::client, pss) / medianOf(Kind::bare, pss));
    std::printf("program's heap: client - bare = %+.0f KiB\n", medianOf(Kind::client, heap) - medianOf(Kind::bare, heap));
    printProcessTable(samples);
  }

  if (session) {
    const auto sample = runOnce(Kind::client, programs, service, secrets, caches,
                                {.use = [&](pid_t client) { useClient(client, service, smapsFolder); }});
    if (!sample) return 1;
  }

  if (!heaptrackFolder.empty()) {
    std::filesystem::create_directories(heaptrackFolder);
    for (Kind kind : {Kind::bare, Kind::client}) {
      const std::string output = heaptrackFolder + "/" + name(kind);
      // With --session, the client's profile covers the session too.
      RunOptions options{.heaptrackOutput = output};
      if (session && kind == Kind::client) options.use = [&](pid_t client) { useClient(client, service, ""); };
      const auto sample = runOnce(kind, programs, service, secrets, caches, options);
      if (!sample) return 1;
      std::printf("%s under heaptrack: %s.zst\n", name(kind), output.c_str());
    }
  }

  if (timeline) {
    std::vector<std::pair<double, std::string>> log;
    const auto sample = runOnce(Kind::client, programs, service, secrets, caches, {.log = &log});
    std::printf("\ntimeline of one client start (debug log on):\n");
    for (const auto& [at, line] : log) std::printf("%8.1f ms  %s\n", at, line.c_str());
    if (sample) std::printf("%8.1f ms  the page's ready request reached the service\n", sample->milliseconds);
  }
  return 0;
}
