// pelk-fake-browser URL: the "browser" a test installs through PELK_URL_LAUNCHER. It follows the
// URL on 127.0.0.1 and hands the "pelk-desktop:" callback it reaches to PELK_CALLBACK_COMMAND
// (default "pelk-desktop"; "@gio": through GIO in its own process, see FakeBrowser.h);
// PELK_FAKE_BROWSER_LOG names a file its steps are appended to; PELK_FAKE_BROWSER_WATCH=SECONDS
// has it watch every process's command line during the hand-over and that long after it.
// Exit status: see FakeBrowser::ExitStatus (64 for a wrong command line).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "Tests/Fakes/FakeBrowser.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pelk-fake-browser URL\n");
    return 64;
  }
  const char* command = std::getenv("PELK_CALLBACK_COMMAND");
  const char* logPath = std::getenv("PELK_FAKE_BROWSER_LOG");
  const char* watch = std::getenv("PELK_FAKE_BROWSER_WATCH");
  std::optional<std::chrono::milliseconds> watchFor;
  if (watch && *watch) watchFor = std::chrono::milliseconds(static_cast<long>(std::atof(watch) * 1000));
  pelk::fakes::FakeBrowser browser(command && *command ? command : "pelk-desktop",
                                   logPath && *logPath ? std::optional<std::string>(logPath) : std::nullopt, watchFor);
  return browser.open(argv[1]);
}
