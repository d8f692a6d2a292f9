#pragma once

#include <sys/types.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace pelk::desktop {
class SecretStore;
}
namespace pelk::fakes {
class FakeService;
}

namespace pelk::bench {

// Starting the two programs that the start and page-frames benchmarks compare, as a user starts
// them: the installed client signed in (the "local" backend against the fake service, its tokens
// in the Secret Service, so it checks the stored session, refreshes the token and shows the
// workspace), and the bare WebKitGTK window program (pelk-bare-webview-window) on the service's
// "/welcome", the page the client shows too. Each start gets configuration and data folders of its
// own, fresh; each program keeps one cache folder from start to start, as a user's machine does
// (Mesa keeps the GL shaders it compiled there, WebKit its caches).
//
// For the benchmarks' main thread: nothing here is meant to be shared between threads.

enum class Program { bare, client };

const char* name(Program program);

// The two programs' paths.
struct Programs {
  std::string client;
  std::string bare;

  const std::string& path(Program program) const { return program == Program::client ? client : bare; }
};

// Folders of their own (for one start, or a cache for all starts of a program) in the temporary
// folder, removed with it.
class RunFolder {
 public:
  RunFolder(const std::string& tag, std::initializer_list<const char*> folders);
  ~RunFolder();
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;

  // Empties the folders, as made.
  void empty();

  std::filesystem::path operator/(const char* folder) const { return root_ / folder; }

 private:
  std::filesystem::path root_;
};

// The folders one start needs ("home", "config", "data", "state"), fresh.
struct StartFolder : RunFolder {
  explicit StartFolder(Program program) : RunFolder(name(program), {"home", "config", "data", "state"}) {}
};

// A program's cache folder ("cache"), kept from start to start.
struct CacheFolder : RunFolder {
  explicit CacheFolder(Program program) : RunFolder(std::string(name(program)) + "-cache", {"cache"}) {}
};

// This process's environment with the user's folders replaced by the start's and the program's
// cache, and `extra` (NAME=VALUE items) added in place of any inherited entries of those names.
std::vector<std::string> environmentFor(const StartFolder& folder, const CacheFolder& cache,
                                        const std::vector<std::string>& extra);

// Makes the start's settings the client's against the fake service: the "local" backend on the
// service's port.
void writeSettings(const StartFolder& folder, const fakes::FakeService& service);

// Makes the start's folders a signed-in client's: its settings (writeSettings), and the Secret
// Service holding the tokens and names the client keeps, which the service accepts. Needed before
// each start, since each start refreshes the token. Ends this process when the Secret Service
// takes no tokens (not run through scripts/headless).
void signIn(const StartFolder& folder, fakes::FakeService& service, desktop::SecretStore& secrets);

// The command line of a start: the client alone, the bare window with the service's "/welcome".
std::vector<std::string> commandLine(Program program, const Programs& programs, const fakes::FakeService& service);

// Starts `arguments` (a path first) with `environment`, its standard output to /dev/null and its
// standard error to `errorOutput` (/dev/null when -1). Ends this process when it cannot start it.
pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
            int errorOutput = -1);

// Ends the program and whatever it started (WebKit's processes), and waits until they are gone.
void endTree(pid_t child);

// The program's own process: `child` itself, or the descendant that runs `path` (when `child` is
// a wrapper, heaptrack say); 0 when there is none.
pid_t programProcess(pid_t child, const std::string& path);

template <class T>
T median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The system's load average over the last minute.
double loadAverage();

// Prints which display the programs run on ("display: X (:99)", "display: Wayland (name)").
void printDisplay();

}  // namespace pelk::bench
