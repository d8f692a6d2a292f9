/*
 * Reads the fake programs' port argument and prepares their stop signals: readPortArguments checks
 * each argument, handing the digits to parsePortNumber, and blockStopSignals masks the signals
 * that runFakeServerProgram then waits for with sigwait.
 */
#include "Tests/Fakes/FakeServerMain.h"

#include <pthread.h>

#include <string_view>

namespace pelk::fakes {

bool parsePortNumber(std::string_view text, std::uint16_t& port) {
  // More than five digits cannot be a port, and the limit keeps value far inside unsigned before
  // the range check: "99999" reaches 99999 and is refused below.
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

namespace {

bool usage(const char* program) {
  std::fprintf(stderr, "usage: %s [--port N]   (N from 0 to 65535; 0 picks a free port)\n", program);
  return false;
}

}  // namespace

bool readPortArguments(int argc, char** argv, const char* program, std::uint16_t& port) {
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    // A "--port" with nothing after it falls to the last branch and is refused.
    if (argument == "--port" && i + 1 < argc) {
      if (!parsePortNumber(argv[++i], port)) return usage(program);
    } else if (argument.starts_with("--port=")) {
      if (!parsePortNumber(argument.substr(7), port)) return usage(program);
    } else {
      return usage(program);
    }
  }
  return true;
}

sigset_t blockStopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

}  // namespace pelk::fakes
