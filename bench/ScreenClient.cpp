#include "bench/ScreenClient.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <vector>

namespace pelk::bench {
namespace {

constexpr auto startBound = std::chrono::seconds(20);
constexpr auto endBound = std::chrono::seconds(10);

// Runs on the private bus: starts the keyring unlocked, stops it when asked ($2 = stalled),
// starts the client ($1, its output to $3), prints its process id, and once it has ended resumes
// and ends the keyring (a stopped process would outlive the bus). Nothing of another session's
// keyring or display server is inherited.
constexpr const char* onPrivateBus = R"(
set -u
unset GNOME_KEYRING_CONTROL SSH_AUTH_SOCK WAYLAND_DISPLAY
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

}  // namespace

ScreenClient::ScreenClient(const std::filesystem::path& executable, const std::filesystem::path& folder,
                           bool stalledKeyring) {
  namespace fs = std::filesystem;
  const fs::path runtime = folder / "runtime";
  for (const char* name : {"home", "config", "data", "cache", "state", "runtime"}) fs::create_directories(folder / name);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  try {
    bus_.emplace();
    script_.emplace(std::vector<std::string>{"sh", "-c", onPrivateBus, "sh", executable.string(),
                                             stalledKeyring ? "stalled" : "running", (folder / "client.log").string()},
                    std::map<std::string, std::string>{
                        {"DBUS_SESSION_BUS_ADDRESS", bus_->address()},
                        {"HOME", (folder / "home").string()},
                        {"XDG_CONFIG_HOME", (folder / "config").string()},
                        {"XDG_DATA_HOME", (folder / "data").string()},
                        {"XDG_CACHE_HOME", (folder / "cache").string()},
                        {"XDG_STATE_HOME", (folder / "state").string()},
                        {"XDG_RUNTIME_DIR", runtime.string()},
                    });
  } catch (const std::exception& e) {
    error_ = e.what();
    return;
  }
  const std::optional<std::string> line = script_->readLine(startBound);
  client_ = line ? static_cast<pid_t>(std::atol(line->c_str())) : 0;
  if (client_ <= 0) {
    client_ = 0;
    error_ = "the keyring did not start on the private bus";
  }
}

ScreenClient::~ScreenClient() {
  if (client_) kill(client_, SIGTERM);
  if (script_) script_->wait(endBound);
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
