#include "Tests/Fakes/FakeDaemonProcess.h"

#include <signal.h>

#include <vector>
#include "Tests/Support/BuildTreePath.h"

namespace pelk::fakes {

std::filesystem::path FakeDaemonProcess::program() { return pelk::test::buildTreePath(PELK_FAKE_DAEMON_PATH); }

FakeDaemonProcess::FakeDaemonProcess(const std::map<std::string, std::string>& environment)
    : process_(std::vector<std::string>{program().string(), "mpd", "run-daemon"}, environment) {
  const std::optional<std::string> first = readLine();
  ready_ = first && first->starts_with("listening on ");
}

// A daemon that hangs must not hold the test up: no chance to clean up, unlike the SIGTERM of
// ChildProcess's own destructor.
FakeDaemonProcess::~FakeDaemonProcess() { process_.stop(SIGKILL); }

std::optional<std::string> FakeDaemonProcess::readLine() { return process_.readLine(); }

int FakeDaemonProcess::stop(int signal) { return process_.stop(signal); }

int FakeDaemonProcess::wait() { return process_.wait(); }

}  // namespace pelk::fakes
