#include "Tests/Support/Services/KeyringProcess.h"

#include <gio/gio.h>
#include <signal.h>

#include <unistd.h>

#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Core/GLibOwners.h"
#include "Tests/Support/Services/KeyringControl.h"
#include "Tests/Support/SessionBusConnection.h"

namespace pelk::test {
namespace {

constexpr auto settleBound = std::chrono::seconds(10);
constexpr auto settlePoll = std::chrono::milliseconds(20);

// The process that owns org.freedesktop.secrets; nothing when no process does.
std::optional<pid_t> secretServiceOwner(GDBusConnection* bus, std::string* why = nullptr) {
  core::GErrorOwner error;
  const auto reply = core::GVariantRef::adopt(g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      error.out()));
  if (!reply) {
    if (why) *why = error.message();
    return std::nullopt;
  }
  guint32 pid = 0;
  g_variant_get(reply.get(), "(u)", &pid);
  return static_cast<pid_t>(pid);
}

core::GObjectRef<GDBusConnection> sessionBus() {
  auto bus = core::GObjectRef<GDBusConnection>::adopt(newSessionBusConnection());
  if (!bus) throw std::runtime_error("no session bus");
  return bus;
}

// Polls `done` until it holds or the bound passes: what is waited for is another process.
template <class Condition>
bool settles(Condition done) {
  for (auto waited = std::chrono::milliseconds(0); waited < settleBound; waited += settlePoll) {
    if (done()) return true;
    std::this_thread::sleep_for(settlePoll);
  }
  return done();
}

// The environment `pid` was started with ("NAME=value" each).
std::vector<std::string> environmentOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  if (!file) throw std::runtime_error("cannot read the environment of the keyring " + std::to_string(pid));
  std::vector<std::string> variables;
  for (std::string variable; std::getline(file, variable, '\0');) {
    if (!variable.empty()) variables.push_back(std::move(variable));
  }
  return variables;
}

// `environment` (empty: the test's own) with XDG_DATA_HOME naming a new empty folder inside the
// one it named, where gnome-keyring finds no keyring files.
std::vector<std::string> withEmptyDataFolder(std::vector<std::string> environment) {
  if (environment.empty()) {
    for (char** variable = environ; *variable; ++variable) environment.emplace_back(*variable);
  }
  std::string dataHome;
  std::string home;
  for (const std::string& variable : environment) {
    if (variable.starts_with("XDG_DATA_HOME=")) dataHome = variable.substr(std::string_view("XDG_DATA_HOME=").size());
    if (variable.starts_with("HOME=")) home = variable.substr(std::string_view("HOME=").size());
  }
  if (dataHome.empty()) dataHome = home + "/.local/share";
  std::string folder = dataHome + "/no-keyring.XXXXXX";
  if (!g_mkdtemp(folder.data())) throw std::runtime_error("cannot make an empty folder in " + dataHome);
  std::erase_if(environment, [](const std::string& variable) { return variable.starts_with("XDG_DATA_HOME="); });
  environment.push_back("XDG_DATA_HOME=" + folder);
  return environment;
}

}  // namespace

KeyringProcess::KeyringProcess() {
  const auto bus = sessionBus();
  std::string why;
  const auto owner = secretServiceOwner(bus.get(), &why);
  if (!owner) throw std::runtime_error("no Secret Service on the bus: " + why);
  pid_ = *owner;
}

KeyringProcess::~KeyringProcess() {
  if (stopped_) resume();
}

void KeyringProcess::stop() {
  if (kill(pid_, SIGSTOP) != 0) throw std::runtime_error("cannot stop the keyring " + std::to_string(pid_));
  stopped_ = true;
}

void KeyringProcess::resume() {
  kill(pid_, SIGCONT);
  stopped_ = false;
}

void KeyringProcess::restart(Keyring keyring) {
  end();
  start(keyring);
}

void KeyringProcess::end() {
  if (stopped_) resume();
  const auto bus = sessionBus();
  // The new daemon gets the first one's environment: the test's own (a throw-away home) would
  // give it other keyring files, which go with that home.
  if (!environmentTaken_) {
    environment_ = environmentOf(pid_);
    environmentTaken_ = true;
  }
  if (kill(pid_, SIGTERM) != 0) throw std::runtime_error("cannot end the keyring " + std::to_string(pid_));
  if (!settles([&] { return !secretServiceOwner(bus.get()); })) {
    throw std::runtime_error("the keyring " + std::to_string(pid_) + " kept its name");
  }
}

void KeyringProcess::start(Keyring keyring) {
  const auto bus = sessionBus();
  // Unlocked as scripts/headless starts it: the password on standard input unlocks the login
  // keyring, which the old daemon saved to the same files. The daemon forks away and leaves with
  // the bus; it must not hold the test's output open, or whatever reads that output would wait
  // for it.
  // Without a password its standard input is empty, so it reads none.
  // In a session of its own, as scripts/headless starts it: stop() leaves it stopped, and a stopped
  // process whose process group is orphaned by another process's end gets the kernel's SIGHUP,
  // which ends the daemon.
  const std::string command =
      keyring == Keyring::unlocked
          ? std::string("printf %s ") + KeyringControl::headlessPassword +
                " | setsid -w gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1"
          : std::string("setsid -w gnome-keyring-daemon --components=secrets </dev/null >/dev/null 2>&1");
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  std::vector<std::string> variables = environment_;
  if (keyring == Keyring::none) variables = withEmptyDataFolder(std::move(variables));
  std::vector<char*> envp;
  for (const std::string& variable : variables) envp.push_back(const_cast<char*>(variable.c_str()));
  envp.push_back(nullptr);
  core::GErrorOwner error;
  gint status = 0;
  char** environment = variables.empty() ? nullptr : envp.data();
  if (!g_spawn_sync(nullptr, const_cast<char**>(argv), environment, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr,
                    &status, error.out()) ||
      !g_spawn_check_wait_status(status, error.out())) {
    throw std::runtime_error(std::string("gnome-keyring-daemon did not start: ") + error.message());
  }
  std::optional<pid_t> owner;
  if (!settles([&] { return (owner = secretServiceOwner(bus.get())).has_value(); })) {
    throw std::runtime_error("the new keyring did not take the Secret Service's name");
  }
  pid_ = *owner;
}

SlowedKeyring::SlowedKeyring(KeyringProcess& keyring, std::chrono::milliseconds stopped,
                             std::chrono::milliseconds running)
    : keyring_(keyring) {
  thread_ = std::thread([this, stopped, running] {
    while (!done_) {
      keyring_.stop();
      std::this_thread::sleep_for(stopped);
      keyring_.resume();
      std::this_thread::sleep_for(running);
    }
  });
}

SlowedKeyring::~SlowedKeyring() {
  done_ = true;
  thread_.join();
}

}  // namespace pelk::test
