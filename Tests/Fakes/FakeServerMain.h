#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string_view>

namespace pelk::fakes {

// A port number from 0 to 65535, written in decimal digits only.
bool parsePortNumber(std::string_view text, std::uint16_t& port);

// The start of a fake's standalone program: reads "[--port N]" (N from 0 to 65535; 0 picks a
// free port) into `port`, printing the usage line for `program` and returning false otherwise.
bool readPortArguments(int argc, char** argv, const char* program, std::uint16_t& port);

// Blocks SIGINT, SIGTERM and SIGHUP for every thread started afterwards and returns their set, so
// that only a sigwait on it sees them.
sigset_t blockStopSignals();

// `pelk-fake-... [--port N]`: runs a `Server` made from the port on 127.0.0.1, prints
// "listening on 127.0.0.1:PORT" and serves until SIGINT, SIGTERM or SIGHUP. Exit status 64 for
// bad arguments, 1 when the server cannot start.
template <class Server>
int runFakeServerProgram(int argc, char** argv, const char* program) {
  std::uint16_t port = 0;
  if (!readPortArguments(argc, argv, program, port)) return 64;
  // Blocked before the server's I/O thread exists.
  sigset_t signals = blockStopSignals();
  try {
    Server server(port);
    std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(server.port()));
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", program, error.what());
    return 1;
  }
  return 0;
}

}  // namespace pelk::fakes
