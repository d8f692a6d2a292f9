// pelk-fake-channel-server [--port N]: runs the fake channel server on 127.0.0.1 until killed, so
// the realtime client can be tried against it by hand. Scripted over the "/__fake/..." routes
// listed in FakeChannelControlRoutes.h.
#include "Tests/Fakes/FakeChannelServer.h"
#include "Tests/Fakes/FakeServerMain.h"

int main(int argc, char** argv) {
  return pelk::fakes::runFakeServerProgram<pelk::fakes::FakeChannelServer>(argc, argv, "pelk-fake-channel-server");
}
