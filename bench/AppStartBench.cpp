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
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/Desktop/LibsecretStore.h"
#include "Tests/Fakes/FakeService.h"
#include "Tests/Support/ProcessTree.h"
#include "bench/ProcessTreeMemory.h"
#include "bench/ProgramStart.h"

namespace {

using namespace pelk;
using namespace pelk::bench;
using Clock = std::chrono::steady_clock;

constexpr const char* readyPath = "/bench-ready";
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
  CacheFolder bare{Program::bare};
  CacheFolder client{Program::client};
};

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

// Starts the program and waits for the page's ready request, then `settle`, and measures.
std::optional<Sample> runOnce(Program kind, const Programs& programs, fakes::FakeService& service,
                              desktop::SecretStore& secrets, Caches& caches, const RunOptions& options = {}) {
  StartFolder folder(kind);
  std::vector<std::string> extra;
  std::vector<std::string> arguments;
  const std::string& program = programs.path(kind);
  if (!options.heaptrackOutput.empty()) arguments = {"/usr/bin/heaptrack", "-o", options.heaptrackOutput};
  if (kind == Program::client) {
    signIn(folder, service, secrets);
    extra = caches.clientEnvironment;
    if (options.log) extra.push_back("G_MESSAGES_DEBUG=com.pelk.desktop");
  }
  const std::vector<std::string> command = commandLine(kind, programs, service);
  arguments.insert(arguments.end(), command.begin(), command.end());
  CacheFolder& cache = kind == Program::client ? caches.client : caches.bare;
  if (caches.emptiedForEachStart) cache.empty();
  const std::vector<std::string> environment = environmentFor(folder, cache, extra);

  int logPipe[2] = {-1, -1};
  if (options.log && pipe2(logPipe, O_CLOEXEC) != 0) std::abort();
  service.clearRequests();
  const auto start = Clock::now();
  pid_t child = spawn(arguments, environment, logPipe[1]);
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

// Each process name's PSS in one run (processes of the same name added up).
std::map<std::string, long> byName(const Sample& sample) {
  std::map<std::string, long> named;
  for (const auto& [processName, pss] : sample.processes) named[processName] += pss;
  return named;
}

// The median PSS of each process name over the runs, bare beside client.
void printProcessTable(const std::map<Program, std::vector<Sample>>& samples) {
  std::map<std::string, std::map<Program, std::vector<long>>> named;
  for (const auto& [kind, runs] : samples) {
    for (const Sample& sample : runs) {
      for (const auto& [processName, pss] : byName(sample)) named[processName][kind].push_back(pss);
    }
  }
  std::printf("\nmedian PSS by process (KiB)        bare     client   client/bare\n");
  for (const auto& [processName, kinds] : named) {
    const auto medianOf = [&](Program kind) {
      const auto found = kinds.find(kind);
      return found == kinds.end() ? 0L : median(found->second);
    };
    const long bare = medianOf(Program::bare), client = medianOf(Program::client);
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

  printDisplay();
  std::printf("load average before: %.2f\n", loadAverage());
  for (Program kind : {Program::bare, Program::client}) {
    if (!runOnce(kind, programs, service, secrets, caches)) return 1;
  }
  std::map<Program, std::vector<Sample>> samples;
  for (int run = 0; run < runs; ++run) {
    for (Program kind : {Program::bare, Program::client}) {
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
    const auto medianOf = [&](Program kind, auto field) {
      std::vector<double> values;
      for (const Sample& sample : samples[kind]) values.push_back(static_cast<double>(field(sample)));
      return median(values);
    };
    const auto time = [](const Sample& sample) { return sample.milliseconds; };
    const auto pss = [](const Sample& sample) { return sample.pss; };
    const auto heap = [](const Sample& sample) { return sample.heap; };
    for (Program kind : {Program::bare, Program::client}) {
      std::printf("median %-6s %8.1f ms %8.0f KiB (program's heap %7.0f KiB)\n", name(kind), medianOf(kind, time),
                  medianOf(kind, pss), medianOf(kind, heap));
    }
    std::printf("start ratio %.3f (goal <= 1.05)\n", medianOf(Program::client, time) / medianOf(Program::bare, time));
    std::printf("PSS ratio   %.3f (goal <= 1.05)\n", medianOf(Program::client, pss) / medianOf(Program::bare, pss));
    std::printf("program's heap: client - bare = %+.0f KiB\n", medianOf(Program::client, heap) - medianOf(Program::bare, heap));
    printProcessTable(samples);
  }

  if (session) {
    const auto sample = runOnce(Program::client, programs, service, secrets, caches,
                                {.use = [&](pid_t client) { useClient(client, service, smapsFolder); }});
    if (!sample) return 1;
  }

  if (!heaptrackFolder.empty()) {
    std::filesystem::create_directories(heaptrackFolder);
    for (Program kind : {Program::bare, Program::client}) {
      const std::string output = heaptrackFolder + "/" + name(kind);
      // With --session, the client's profile covers the session too.
      RunOptions options{.heaptrackOutput = output};
      if (session && kind == Program::client) options.use = [&](pid_t client) { useClient(client, service, ""); };
      const auto sample = runOnce(kind, programs, service, secrets, caches, options);
      if (!sample) return 1;
      std::printf("%s under heaptrack: %s.zst\n", name(kind), output.c_str());
    }
  }

  if (timeline) {
    std::vector<std::pair<double, std::string>> log;
    const auto sample = runOnce(Program::client, programs, service, secrets, caches, {.log = &log});
    std::printf("\ntimeline of one client start (debug log on):\n");
    for (const auto& [at, line] : log) std::printf("%8.1f ms  %s\n", at, line.c_str());
    if (sample) std::printf("%8.1f ms  the page's ready request reached the service\n", sample->milliseconds);
  }
  return 0;
}
