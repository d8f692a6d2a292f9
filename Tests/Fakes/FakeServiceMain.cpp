// pelk-fake-service [--port N]: runs the fake service on 127.0.0.1 until killed, so the client
// can be tried against it with the "local" backend (devServerPort N). Scripted over the
// "/__fake/..." routes listed in FakeService.h.
#include "Tests/Fakes/FakeServerMain.h"
#include "Tests/Fakes/FakeService.h"

int main(int argc, char** argv) {
  return pelk::fakes::runFakeServerProgram<pelk::fakes::FakeService>(argc, argv, "pelk-fake-service");
}
