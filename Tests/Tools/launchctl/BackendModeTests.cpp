/*
 * Checks BackendMode::choose against a table of cases. Each case pairs a setting, or none, with a
 * state of the user service manager's socket in a temporary home, and gives the mode expected;
 * std::nullopt means no mode is chosen. The test builds that state, passes the setting and the
 * runtime folder to choose, and compares the result. In these cases "direct" and "systemd" win
 * over the socket, an unknown setting gives no mode, and with no setting or an empty one only a
 * socket that accepts connections gives systemd.
 */
#include "Tools/launchctl/BackendMode.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "Platform/Core/FileDescriptor.h"
#include "Tests/Support/TemporaryHome.h"

namespace pelk::launchctl {
namespace {

using Mode = BackendMode::Mode;

enum class Manager { noRuntimeDir, noSocket, staleSocket, listening };

struct ModeCase {
  const char* name;
  // Lets GoogleTest show a failing case by its name instead of by its bytes.
  friend void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }
  std::optional<std::string> setting;
  Manager manager;
  std::optional<Mode> mode;
};

class BackendModeTest : public ::testing::TestWithParam<ModeCase> {
 protected:
  // A Unix socket at runtime/systemd/private; listening, or bound and closed again (the file an
  // ended manager leaves behind).
  core::FileDescriptor makeSocket(bool listening) {
    const auto socketPath = home_.runtimeDir() / "systemd" / "private";
    std::filesystem::create_directories(socketPath.parent_path());
    core::FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The last byte of the zero-initialised sun_path stays as its terminator; a longer path would
    // be cut short.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    // Returning an empty descriptor closes fd, which leaves the bound socket file behind with
    // nothing listening, so connections to it are refused.
    if (!listening) return core::FileDescriptor();
    EXPECT_EQ(::listen(fd.get(), 4), 0);
    return fd;
  }

  pelk::test::TemporaryHome home_;
};

TEST_P(BackendModeTest, TheSettingDecidesElseAManagerThatAcceptsConnections) {
  core::FileDescriptor socket;
  std::optional<std::filesystem::path> runtimeDir = home_.runtimeDir();
  switch (GetParam().manager) {
    // In this case choose gets no runtime folder at all, which differs from a folder that lacks
    // the socket.
    case Manager::noRuntimeDir: runtimeDir.reset(); break;
    case Manager::noSocket: break;
    case Manager::staleSocket: socket = makeSocket(false); break;
    case Manager::listening: socket = makeSocket(true); break;
  }
  std::optional<std::string_view> setting;
  // The string_view points into the parameter's string, which outlives the call to choose.
  if (GetParam().setting) setting = *GetParam().setting;
  EXPECT_EQ(BackendMode::choose(setting, runtimeDir), GetParam().mode);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, BackendModeTest,
    ::testing::Values(ModeCase{"direct_chosen_despite_a_manager", "direct", Manager::listening, Mode::direct},
                      ModeCase{"systemd_chosen_without_one", "systemd", Manager::noRuntimeDir, Mode::systemd},
                      ModeCase{"unknown_setting", "launchd", Manager::listening, std::nullopt},
                      ModeCase{"no_runtime_folder", std::nullopt, Manager::noRuntimeDir, Mode::direct},
                      ModeCase{"no_socket", std::nullopt, Manager::noSocket, Mode::direct},
                      ModeCase{"socket_left_by_an_ended_manager", std::nullopt, Manager::staleSocket, Mode::direct},
                      ModeCase{"manager_listening", std::nullopt, Manager::listening, Mode::systemd},
                      ModeCase{"empty_setting_detects", "", Manager::listening, Mode::systemd}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelk::launchctl
