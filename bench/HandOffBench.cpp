// The sign-in's hand-off, from the launcher's call to the window presented and the session stored,
// over D-Bus beside the exec path, in one run.
//
// Each run starts the installed client (CLIENT, with its desktop entry and D-Bus service file in
// CLIENT's prefix) signed out against the fake service, in folders of its own and with the
// keyring's session items removed, and starts a sign-in from its welcome screen (its sign-in
// button pressed with xdotool on the X display); its "browser" (PELK_URL_LAUNCHER) is a script
// that records the sign-in address, after which the callback the service would redirect to is
// known. Then this program, as the browser, hands the callback over, the two ways alternating:
//   dbus   through GIO in this process (g_app_info_launch_default_for_uri_async), which takes the
//          installed desktop entry, D-Bus activatable, and calls the client's Open: no process
//          starts. The call is answered once the client has handled the address, its window
//          presented.
//   exec   the entry's Exec line as a launcher that only execs runs it (xdg-open's generic mode):
//          `CLIENT CALLBACK`, a second client that loads GTK and WebKit and forwards the address
//          over D-Bus, then exits.
// The hand-off has ended once the session is stored: the hand-off file for the command-line tool
// (~/.pelk/.auth.json, written last) holds the callback's refresh token. Printed: each path's
// median time to "answered" (the D-Bus call's answer, or the second client's exit) and to
// "stored", and the ratio. Goal: the D-Bus path at most 0.2 s, and at least five times faster
// than the exec path. For the exec path it also prints how long the second client's command line
// showed the callback (/proc/PID/cmdline read in a tight loop from its start): the time until its
// preinit array takes the address off.
//
// Needs an X display, a session bus and an unlocked Secret Service: run it through
// `cmake --build build --target bench-hand-off` (installs the client into build/bench-install and
// runs this headless), or `scripts/headless build/bench/pelk-hand-off-bench CLIENT [RUNS]`.
#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Pelk/Account/AuthManager.h"
#include "Pelk/Core/KeychainService.h"
#include "Platform/Desktop/LibsecretStore.h"
#include "Tests/Fakes/FakeService.h"
#include "Tests/Support/ProgramOutput.h"
#include "bench/ProcessTreeMemory.h"
#include "bench/ProgramStart.h"

namespace {

using namespace pelk;
using namespace pelk::bench;
using pelk::test::outputOf;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr auto limit = std::chrono::seconds(60);

enum class Path { dbus, exec };
const char* name(Path path) { return path == Path::dbus ? "dbus" : "exec"; }

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

template <class Condition>
bool waitFor(Condition done, std::chrono::microseconds step = std::chrono::milliseconds(20),
             std::chrono::seconds within = limit) {
  const auto deadline = Clock::now() + within;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

struct Sample {
  double answered = 0;
  double stored = 0;
  // The exec path: how long the second client's command line showed the callback.
  std::optional<double> exposed;
};

class Bench {
 public:
  explicit Bench(fs::path client) : client_(std::move(client)) {}

  std::optional<Sample> run(Path path) {
    // Fresh folders for each run, the cache too.
    StartFolder folder(Program::client);
    cache_.empty();
    writeSettings(folder, service_);
    const fs::path opened = folder / "home" / "opened";
    const fs::path browser = folder / "home" / "browser";
    std::ofstream(browser) << "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" << opened.string() << "'\n";
    fs::permissions(browser, fs::perms::owner_all);
    {
      desktop::LibsecretStore secrets;
      for (const std::string& key : {AuthManager::tokenKey, AuthManager::refreshTokenKey, AuthManager::emailKey,
                              AuthManager::displayNameKey, AuthManager::refreshExpiresAtKey}) {
        secrets.clear(KeychainService::defaultService, key);
      }
    }
    const std::vector<std::string> environment =
        environmentFor(folder, cache_, {"PELK_URL_LAUNCHER=" + browser.string()});

    // The client's log (its standard error), shown when the run fails: its folder goes with the run.
    const fs::path log = folder / "state" / "client.log";
    const int logFile = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (logFile < 0) return fail("cannot make the client's log", log);
    const pid_t client = spawn({client_.string()}, environment, logFile);
    close(logFile);
    const auto end = [&] { endClient(client); };
    const bool signedOut =
        waitFor([&] { return readFile(log).find("No stored token, user is signed out") != std::string::npos; });
    if (!signedOut) return end(), fail("the client never reached its welcome screen", log);
    std::string window;
    waitFor([&] {
      window = outputOf({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(client)});
      return !window.empty();
    });
    window = window.substr(0, window.find('\n'));
    // The sign-in button is the welcome screen's one focusable control.
    const bool started = waitFor(
        [&] {
          if (fs::exists(opened)) return true;
          outputOf({"xdotool", "windowfocus", "--sync", window, "key", "--clearmodifiers", "Tab", "Return"});
          // A press before the screen takes keys is lost; once the browser runs, the dialog the
          // sign-in shows would take the next Return as its Cancel.
          return waitFor([&] { return fs::exists(opened); }, std::chrono::milliseconds(20), std::chrono::seconds(3));
        },
        std::chrono::milliseconds(0));
    if (!started) return end(), fail("the sign-in did not start", log);

    const std::string callback = service_.identity().callbackURL();
    const fs::path handOff = folder / "home" / ".pelk" / ".auth.json";
    const std::string refreshToken = service_.identity().refreshToken.value_or("");
    Sample sample;
    const Clock::time_point t0 = Clock::now();
    if (path == Path::dbus) {
      struct Call {
        bool done = false;
        bool ok = false;
        Clock::time_point at;
      } call;
      g_app_info_launch_default_for_uri_async(
          callback.c_str(), nullptr, nullptr,
          [](GObject*, GAsyncResult* result, gpointer data) {
            auto& call = *static_cast<Call*>(data);
            call.at = Clock::now();
            call.ok = g_app_info_launch_default_for_uri_finish(result, nullptr);
            call.done = true;
          },
          &call);
      const bool stored = waitFor(
          [&] {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            return call.done && readFile(handOff).find(refreshToken) != std::string::npos;
          },
          std::chrono::microseconds(200));
      sample.stored = millisecondsSince(t0);
      if (!call.ok || !stored) return end(), fail("the D-Bus hand-off did not end in a stored session", log);
      sample.answered = std::chrono::duration<double, std::milli>(call.at - t0).count();
    } else {
      const pid_t second = spawn({client_.string(), callback}, environment);
      // How long the second client's command line shows the callback, read as fast as this
      // thread can (a read takes microseconds): from the first read that shows it, just after
      // the exec, to the first that no longer does.
      std::thread watch([&] {
        const std::string file = "/proc/" + std::to_string(second) + "/cmdline";
        std::optional<Clock::time_point> shown;
        while (true) {
          const std::string commandLine = readFile(file);
          // Empty in the middle of the exec, and once the process has ended (until it is reaped).
          if (commandLine.empty()) {
            if (kill(second, 0) != 0) break;
            continue;
          }
          const bool holds = commandLine.find(refreshToken) != std::string::npos;
          if (holds && !shown) shown = Clock::now();
          if (!holds && shown) {
            sample.exposed = std::chrono::duration<double, std::milli>(Clock::now() - *shown).count();
            break;
          }
        }
      });
      std::optional<double> exited;
      const bool stored = waitFor(
          [&] {
            int status = 0;
            if (!exited && waitpid(second, &status, WNOHANG) == second) exited = millisecondsSince(t0);
            return exited && readFile(handOff).find(refreshToken) != std::string::npos;
          },
          std::chrono::microseconds(200));
      sample.stored = millisecondsSince(t0);
      watch.join();
      if (!stored) return end(), fail("the exec hand-off did not end in a stored session", log);
      sample.answered = *exited;
    }
    end();
    return sample;
  }

 private:
  static std::optional<Sample> fail(const char* what, const fs::path& log) {
    std::fprintf(stderr, "%s; the client's log:\n%s\n", what, readFile(log).c_str());
    return std::nullopt;
  }

  // Quits the client as its Quit does, and ends whatever is left of its tree.
  void endClient(pid_t client) {
    const std::vector<pid_t> tree = bench::processTree(client);
    outputOf({"gdbus", "call", "--session", "--dest", "com.pelk.desktop", "--object-path", "/com/pelk/desktop",
              "--method", "org.gtk.Actions.Activate", "quit", "[]", "{}"});
    int status = 0;
    const bool quit = waitFor([&] { return waitpid(client, &status, WNOHANG) == client; });
    for (pid_t pid : tree) kill(pid, SIGKILL);
    if (!quit) waitpid(client, &status, 0);
  }

  fs::path client_;
  CacheFolder cache_{Program::client};
  fakes::FakeService service_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: pelk-hand-off-bench CLIENT [RUNS]   (inside scripts/headless, on X)\n");
    return 2;
  }
  const fs::path client = fs::absolute(argv[1]);
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  if (!g_getenv("DISPLAY") || g_getenv("WAYLAND_DISPLAY")) {
    std::fprintf(stderr, "The sign-in button is pressed with xdotool: run this on X (scripts/headless)\n");
    return 2;
  }
  // GIO finds the installed entry, D-Bus activatable, as a desktop's own do: in XDG_DATA_DIRS, with
  // its program on PATH. Set before GIO first reads them.
  const fs::path prefix = client.parent_path().parent_path();
  const char* dataDirs = g_getenv("XDG_DATA_DIRS");
  const char* path = g_getenv("PATH");
  g_setenv("XDG_DATA_DIRS",
           ((prefix / "share").string() + ":" + (dataDirs ? dataDirs : "/usr/local/share:/usr/share")).c_str(), TRUE);
  g_setenv("PATH", ((prefix / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), TRUE);

  Bench bench(client);
  std::printf("hand-off of the sign-in's callback, %d runs each after one unmeasured, paths alternating\n", runs);
  std::vector<double> answered[2], stored[2], exposed;
  for (int run = -1; run < runs; ++run) {
    for (Path path : {Path::dbus, Path::exec}) {
      const std::optional<Sample> sample = bench.run(path);
      if (!sample) return 1;
      if (run < 0) continue;
      answered[static_cast<int>(path)].push_back(sample->answered);
      stored[static_cast<int>(path)].push_back(sample->stored);
      std::printf("  %-4s answered %7.1f ms   stored %7.1f ms", name(path), sample->answered, sample->stored);
      if (sample->exposed) {
        exposed.push_back(*sample->exposed);
        std::printf("   callback on its command line %5.1f ms", *sample->exposed);
      }
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  std::printf("\nmedian (ms)     answered     stored\n");
  for (Path path : {Path::dbus, Path::exec}) {
    std::printf("%-12s %11.1f %10.1f\n", name(path), median(answered[static_cast<int>(path)]),
                median(stored[static_cast<int>(path)]));
  }
  const double dbus = median(stored[0]), exec = median(stored[1]);
  std::printf("exec/dbus    %11.2f %10.2f\n", median(answered[1]) / median(answered[0]), exec / dbus);
  std::printf("goal: dbus stored <= 200 ms (%s), exec/dbus >= 5 (%s)\n", dbus <= 200 ? "met" : "NOT MET",
              exec / dbus >= 5 ? "met" : "NOT MET");
  if (!exposed.empty()) {
    std::printf("exec: the callback on the second client's command line: median %.1f ms, at most %.1f ms\n",
                median(exposed), *std::max_element(exposed.begin(), exposed.end()));
  }
  return 0;
}
