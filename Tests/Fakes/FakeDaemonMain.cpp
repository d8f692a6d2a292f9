// pelk mpd run-daemon: the fake sync daemon (see FakeDaemon.h), installed under the name the
// launch agent runs. Its folder is ~/Pelk of the HOME it is started with.
//
// PELK_FAKE_DAEMON_EXIT_AT_ONCE=1 makes it exit with 1 before it writes anything: a daemon that
// fails to start.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "Platform/Core/Paths.h"
#include "Tests/Fakes/FakeDaemon.h"

int main(int argc, char** argv) {
  if (argc != 3 || std::string_view(argv[1]) != "mpd" || std::string_view(argv[2]) != "run-daemon") {
    std::fprintf(stderr, "usage: pelk mpd run-daemon\n");
    return 64;
  }
  if (const char* exitAtOnce = std::getenv("PELK_FAKE_DAEMON_EXIT_AT_ONCE"); exitAtOnce && std::string_view(exitAtOnce) == "1") {
    return 1;
  }
  // Whoever started it may stop reading its output; that is no reason to stop serving.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return pelk::fakes::FakeDaemon(pelk::core::Paths::home() / "Pelk").run();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "fake daemon: %s\n", error.what());
    return 1;
  }
}
