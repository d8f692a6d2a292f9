#include "bench/ScreenClient.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace pelk::bench {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr auto startBound = std::chrono::seconds(20);
constexpr auto endBound = std::chrono::seconds(10);

// The stock session configuration without <standard_session_servicedirs/>: nothing is started on
// demand (as scripts/headless does).
std::string busConfiguration(const std::filesystem::path& runtime) {
  return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=)" +
         runtime.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

// Runs inside the private bus: starts the keyring unlocked, stops it when asked ($2 = stalled),
// starts the client ($1, its output to $3), prints its process id, and once it has ended resumes
// and ends the keyring (a stopped process would outlive the bus).
constexpr const char* insideBus = R"(
set -u
printf %s pelk-bench | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || exit 1
gdbus wait --session --timeout 10 org.freedesktop.secrets || exit 1
keyring=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets |
  sed -E 's/.*uint32 ([0-9]+).*/\1/')
if [ "$2" = stalled ]; then kill -STOP "$keyring"; fi
"$1" >"$3" 2>&1 </dev/null &
client=$!
echo "$client"
exec 2>/dev/null  # no "Terminated" when the bench ends the client
wait "$client"
kill -CONT "$keyring"
kill "$keyring"
)";

// The line `fd` gives within `bound`, without its newline; empty when none comes.
std::string readLine(int fd, std::chrono::milliseconds bound) {
  std::string line;
  const auto deadline = SteadyClock::now() + bound;
  while (SteadyClock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (poll(&ready, 1, int(std::max<long>(1, left.count()))) <= 0) continue;
    char c = 0;
    if (read(fd, &c, 1) != 1) break;
    if (c == '\n') return line;
    line.push_back(c);
  }
  return {};
}

bool waitFor(pid_t pid, std::chrono::milliseconds bound) {
  const auto deadline = SteadyClock::now() + bound;
  while (SteadyClock::now() < deadline) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace

ScreenClient::ScreenClient(const std::filesystem::path& executable, const std::filesystem::path& folder,
                           bool stalledKeyring) {
  namespace fs = std::filesystem;
  const fs::path runtime = folder / "runtime";
  for (const char* name : {"home", "config", "data", "cache", "state", "runtime"}) fs::create_directories(folder / name);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  const fs::path configuration = folder / "session.conf";
  std::ofstream(configuration) << busConfiguration(runtime);

  // The bench's environment (display, renderer) with the folders replaced, and nothing of another
  // session's bus or keyring.
  std::vector<std::string> variables;
  for (char** variable = environ; *variable; ++variable) {
    const std::string_view text(*variable);
    bool replaced = false;
    for (const char* name : {"HOME=", "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=", "XDG_STATE_HOME=",
                             "XDG_RUNTIME_DIR=", "DBUS_SESSION_BUS_ADDRESS=", "GNOME_KEYRING_CONTROL=",
                             "SSH_AUTH_SOCK=", "WAYLAND_DISPLAY="}) {
      replaced = replaced || text.starts_with(name);
    }
    if (!replaced) variables.emplace_back(text);
  }
  variables.push_back("HOME=" + (folder / "home").string());
  variables.push_back("XDG_CONFIG_HOME=" + (folder / "config").string());
  variables.push_back("XDG_DATA_HOME=" + (folder / "data").string());
  variables.push_back("XDG_CACHE_HOME=" + (folder / "cache").string());
  variables.push_back("XDG_STATE_HOME=" + (folder / "state").string());
  variables.push_back("XDG_RUNTIME_DIR=" + runtime.string());
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);

  std::vector<std::string> arguments{"dbus-run-session",
                                     "--config-file=" + configuration.string(),
                                     "--",
                                     "sh",
                                     "-c",
                                     insideBus,
                                     "sh",
                                     executable.string(),
                                     stalledKeyring ? "stalled" : "running",
                                     (folder / "client.log").string()};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    error_ = "cannot make a pipe";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const int spawned = posix_spawnp(&session_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    session_ = 0;
    close(out[0]);
    error_ = "cannot start dbus-run-session";
    return;
  }
  const std::string line = readLine(out[0], startBound);
  close(out[0]);
  client_ = static_cast<pid_t>(std::atol(line.c_str()));
  if (client_ <= 0) {
    client_ = 0;
    error_ = "the private bus or its keyring did not start";
  }
}

ScreenClient::~ScreenClient() {
  if (client_) kill(client_, SIGTERM);
  if (session_ && !waitFor(session_, endBound)) {
    if (client_) kill(client_, SIGKILL);
    kill(session_, SIGKILL);
    waitpid(session_, nullptr, 0);
  }
}

double ScreenClient::cpuSeconds() const {
  if (!client_) return 0;
  std::ifstream file("/proc/" + std::to_string(client_) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The fields after the command's name, which is in parentheses and may hold spaces: state is
  // the first, utime the 12th and stime the 13th.
  const auto closing = stat.rfind(')');
  if (closing == std::string::npos) return 0;
  std::istringstream fields(stat.substr(closing + 1));
  std::string field;
  double ticks = 0;
  for (int index = 1; index <= 13 && fields >> field; ++index) {
    if (index >= 12) ticks += std::atof(field.c_str());
  }
  return ticks / double(sysconf(_SC_CLK_TCK));
}

}  // namespace pelk::bench
