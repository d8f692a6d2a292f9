// pelk-fake-channel-server [--port N]: runs the fake channel server on 127.0.0.1 until killed, so
// the realtime client can be tried against it by hand. Scripted over the "/__fake/..." routes
// listed in FakeChannelControlRoutes.h.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string_view>

#include "Tests/Fakes/FakeChannelServer.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: pelk-fake-channel-server [--port N]   (N from 0 to 65535; 0 picks a free port)\n");
  return 64;
}

bool parsePort(std::string_view text, std::uint16_t& port) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument == "--port" && i + 1 < argc) {
      if (!parsePort(argv[++i], port)) return usage();
    } else if (argument.starts_with("--port=")) {
      if (!parsePort(argument.substr(7), port)) return usage();
    } else {
      return usage();
    }
  }

  // Blocked before the server's I/O thread exists, so only sigwait below sees these signals.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    pelk::fakes::FakeChannelServer server(port);
    std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(server.port()));
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pelk-fake-channel-server: %s\n", error.what());
    return 1;
  }
  return 0;
}
