// pelk-fake-service [--port N] [--channel-port N] [--jwt-tokens]: runs the fake service on
// 127.0.0.1 until killed, so the client can be tried against it with the "local" backend
// (devServerPort N). Scripted over the "/__fake/..." routes listed in FakeService.h.
//
// --jwt-tokens issues access tokens as JSON Web Tokens carrying the account id.
// --channel-port N also runs the fake channel server on 127.0.0.1:N (0 picks a free port), prints
// "channel server on 127.0.0.1:PORT" after the service's line, and publishes every change of the
// service's data there (POST /__fake/changes makes one as another user would). It implies
// --jwt-tokens: the client names its live-update connection after the account id in the token.
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "Tests/Fakes/FakeChannelServer.h"
#include "Tests/Fakes/FakeServerMain.h"
#include "Tests/Fakes/FakeService.h"

namespace {

using namespace pelk::fakes;

constexpr const char* program = "pelk-fake-service";

int usage() {
  std::fprintf(stderr,
               "usage: %s [--port N] [--channel-port N] [--jwt-tokens]   (N from 0 to 65535; 0 picks a free port)\n",
               program);
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  bool jwt = false;
  std::optional<std::uint16_t> channelPort;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    std::string_view argument = argv[i];
    std::uint16_t port = 0;
    if (i == 0) {
      rest.push_back(argv[i]);
    } else if (argument == "--jwt-tokens") {
      jwt = true;
    } else if (argument == "--channel-port" && i + 1 < argc) {
      if (!parsePortNumber(argv[++i], port)) return usage();
      channelPort = port;
    } else if (argument.starts_with("--channel-port=")) {
      if (!parsePortNumber(argument.substr(15), port)) return usage();
      channelPort = port;
    } else {
      rest.push_back(argv[i]);
    }
  }
  std::uint16_t port = 0;
  if (!readPortArguments(static_cast<int>(rest.size()), rest.data(), program, port)) return 64;
  // Blocked before the servers' I/O thread exists.
  sigset_t signals = blockStopSignals();
  try {
    std::unique_ptr<FakeChannelServer> channelServer;
    if (channelPort) channelServer = std::make_unique<FakeChannelServer>(*channelPort);
    FakeService service(port);
    if (jwt || channelServer) service.setAccessTokenForm(AccessTokenForm::jwt);
    if (channelServer) service.setChangeSink(channelServer->changeSink());
    std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(service.port()));
    if (channelServer) std::printf("channel server on 127.0.0.1:%u\n", static_cast<unsigned>(channelServer->port()));
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", program, error.what());
    return 1;
  }
  return 0;
}
