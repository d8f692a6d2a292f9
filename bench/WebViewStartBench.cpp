// Cold start of the workspace's web view against a bare WebKitGTK view in a window: the time
// from starting a fresh process to the first finished load of the fake service's "welcome" page,
// and the memory (PSS) of that process with WebKit's own processes (network, web) at that
// moment. Each run is a fresh process with fresh WebKit data and cache folders, the two kinds
// alternating; the medians and their ratios are printed. Goal: host/bare within 1.15 (time) and
// 1.2 (PSS).
//
// Needs a display: run it through `cmake --build build --target bench-webview` (headless) or
// `scripts/headless build/bench/pelk-webview-bench [RUNS]`.
#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <gtkmm/settings.h>
#include <gtkmm/window.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Pelk/Workspace/PelkWebView.h"
#include "Platform/Core/Clock.h"
#include "Platform/Desktop/WebKitDataStore.h"
#include "Tests/Fakes/FakeService.h"
#include "Tests/Pelk/TestServices.h"
#include "Tests/Support/TemporaryHome.h"
#include "bench/ProcessTreeMemory.h"

extern char** environ;

namespace {

using namespace pelk;

// ---- the measured process ----

// With PELK_BENCH_TRACE set, the child writes the moments of its start to standard error.
void trace(const char* what) {
  static const bool on = std::getenv("PELK_BENCH_TRACE") != nullptr;
  static const auto start = std::chrono::steady_clock::now();
  if (on) {
    std::fprintf(stderr, "%8.1f ms %s\n",
                 std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(), what);
  }
}

int runChild(const std::string& kind, const std::string& webAppURL, int port) {
  trace("main");
  if (!gtk_init_check()) return 2;
  Gtk::init_gtkmm_internals();
  g_main_context_acquire(g_main_context_default());
  bool finished = false;
  trace("gtk");
  auto onLoad = +[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    static const char* names[] = {"load started", "load redirected", "load committed", "load finished"};
    trace(names[event]);
    if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
  };

  // Kept to the end: the measurement is taken with everything alive.
  auto window = std::make_unique<Gtk::Window>();
  window->set_default_size(1024, 700);
  std::unique_ptr<test::TemporaryHome> home;
  std::unique_ptr<test::TestServices> services;
  if (kind == "bare") {
    GtkWidget* view = webkit_web_view_new();
    g_signal_connect(view, "load-changed", G_CALLBACK(onLoad), &finished);
    gtk_window_set_child(window->gobj(), view);
    window->present();
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), (webAppURL + "/welcome").c_str());
  } else {
    home = std::make_unique<test::TemporaryHome>();
    services = std::make_unique<test::TestServices>(*home);
    services->useLocalBackend(static_cast<std::uint16_t>(port));
    auto bridge = services->makeBridge();
    trace("services");
    auto* view = Gtk::make_managed<PelkWebView>(PelkWebView::Collaborators{
        .bridgeManager = bridge,
        .configuration = services->configuration,
        .keychain = services->keychain,
        .coordinator = {.bridgeManager = bridge},
        .dataStore = desktop::WebKitDataStore::application(),
        .clock = core::Clock::shared(),
        .appearance = Gtk::Settings::get_default()});
    trace("view made");
    g_signal_connect(view->webView(), "load-changed", G_CALLBACK(onLoad), &finished);
    window->set_child(*view);
    window->present();
  }
  while (!finished) g_main_context_iteration(nullptr, TRUE);
  std::printf("loaded\n");
  std::fflush(stdout);
  std::printf("pss %ld\n", bench::treePssKiB(getpid()));
  std::fflush(stdout);
  // Leaves without tearing down: WebKit's processes end with their connection.
  _exit(0);
}

// ---- the driver ----

struct Sample {
  double milliseconds = 0;
  long pss = 0;
};

Sample runOnce(const std::string& self, const std::string& kind, const fakes::FakeService& service) {
  // Fresh WebKit data and cache: a cold start, not one that finds the last run's files.
  const auto root = std::filesystem::temp_directory_path() / ("pelk-bench-" + std::to_string(getpid()) + "-" + kind);
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "data");
  std::filesystem::create_directories(root / "cache");
  std::vector<std::string> environment;
  for (char** item = environ; *item; ++item) {
    if (std::strncmp(*item, "XDG_DATA_HOME=", 14) && std::strncmp(*item, "XDG_CACHE_HOME=", 15)) environment.push_back(*item);
  }
  environment.push_back("XDG_DATA_HOME=" + (root / "data").string());
  environment.push_back("XDG_CACHE_HOME=" + (root / "cache").string());
  std::vector<char*> envp;
  for (auto& item : environment) envp.push_back(item.data());
  envp.push_back(nullptr);
  const std::string url = service.webAppURL();
  const std::string port = std::to_string(service.port());
  std::vector<std::string> arguments{self, "--child", kind, url, port};
  std::vector<char*> argv;
  for (auto& item : arguments) argv.push_back(item.data());
  argv.push_back(nullptr);

  int pipeFds[2];
  if (pipe(pipeFds) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  if (posix_spawn(&child, self.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  FILE* output = fdopen(pipeFds[0], "r");
  Sample sample;
  char line[256];
  while (std::fgets(line, sizeof line, output)) {
    if (std::strncmp(line, "loaded", 6) == 0) {
      sample.milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    } else if (std::strncmp(line, "pss ", 4) == 0) {
      sample.pss = std::atol(line + 4);
    }
  }
  std::fclose(output);
  int status = 0;
  waitpid(child, &status, 0);
  std::filesystem::remove_all(root);
  return sample;
}

template <class T>
T median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--child") return runChild(argv[2], argv[3], std::atoi(argv[4]));
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const std::string self = std::filesystem::canonical("/proc/self/exe");
  fakes::FakeService service;
  std::map<std::string, std::vector<double>> times;
  std::map<std::string, std::vector<long>> memory;
  for (int run = 0; run < runs; ++run) {
    for (const char* kind : {"bare", "host"}) {
      const Sample sample = runOnce(self, kind, service);
      times[kind].push_back(sample.milliseconds);
      memory[kind].push_back(sample.pss);
      std::printf("run %d %-4s %8.1f ms %8ld KiB\n", run + 1, kind, sample.milliseconds, sample.pss);
    }
  }
  const double bareTime = median(times["bare"]), hostTime = median(times["host"]);
  const long bareMemory = median(memory["bare"]), hostMemory = median(memory["host"]);
  std::printf("median bare %8.1f ms %8ld KiB\n", bareTime, bareMemory);
  std::printf("median host %8.1f ms %8ld KiB\n", hostTime, hostMemory);
  std::printf("start ratio %.3f (goal <= 1.15)\n", hostTime / bareTime);
  std::printf("PSS ratio   %.3f (goal <= 1.20)\n", static_cast<double>(hostMemory) / static_cast<double>(bareMemory));
  return 0;
}
