#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace pelk::test {

// The Secret Service's process on the session bus, stopped and resumed as a wedged or very busy
// keyring daemon behaves: while stopped it keeps its name on the bus, the bus queues every call
// for it, and nothing is answered until it resumes (then it works through the queue). It can also
// be replaced by a new daemon, as a crash or a package update does under a running client.
//
// Only for a keyring of the test's own (a second headless wrapper): the whole bus's keyring
// stops. The destructor resumes a process it stopped, so a failing test never leaves the keyring
// stopped (the wrapper could not end it then).
//
// Thread-safety: one thread at a time (stop and resume may also come from a SlowedKeyring's
// thread, which owns them while it runs).
class KeyringProcess {
 public:
  // Throws std::runtime_error when no process owns org.freedesktop.secrets.
  KeyringProcess();
  ~KeyringProcess();
  KeyringProcess(const KeyringProcess&) = delete;
  KeyringProcess& operator=(const KeyringProcess&) = delete;

  pid_t pid() const noexcept { return pid_; }
  void stop();
  void resume();

  // What a new daemon starts with.
  enum class Keyring {
    // The keyring files the first daemon had, the login keyring unlocked with the headless
    // wrapper's password, as scripts/headless starts it.
    unlocked,
    // The same files, no password given: the login keyring stays locked, as after a crash.
    locked,
    // An empty keyring folder of its own and no password: the service has no keyring at all, as
    // for a user whose desktop never made a login keyring. Its "default" alias names no collection
    // (ReadAlias answers "/"), and items meant for it have nowhere to go. A later start with the
    // first files finds them as they were.
    none,
  };

  // Ends the daemon and starts a new one on the same bus as `keyring` says (by default over the
  // same keyring files, in the first daemon's environment whatever the test's is, unlocked with
  // the headless wrapper's password, as scripts/headless starts it). Returns once the new daemon
  // owns org.freedesktop.secrets; throws std::runtime_error when the old one does not go or the
  // new one does not come within 10 s.
  void restart(Keyring keyring = Keyring::unlocked);
  // The two halves of restart(), for a test that puts something else on the name meanwhile or
  // starts the new daemon otherwise: end() returns once the daemon is gone and the name free,
  // start() once a new daemon owns it. Throw as restart() does.
  void end();
  void start(Keyring keyring = Keyring::unlocked);

 private:
  pid_t pid_ = 0;
  std::atomic<bool> stopped_ = false;
  // The first ended daemon's environment, for the next start ("NAME=value" each; empty: the
  // test's). Taken once: a daemon started over an empty folder has another data folder.
  std::vector<std::string> environment_;
  bool environmentTaken_ = false;
};

// Slows the keyring down the way a loaded machine does: on a thread of its own, the daemon is
// stopped for `stopped`, then runs for `running`, over and over, until this is destroyed (then it
// runs freely again). A message sent while the daemon is stopped is answered only once it runs.
//
// Lifetime: the keyring process must outlive it. Thread-safety: made and destroyed on one thread.
class SlowedKeyring {
 public:
  SlowedKeyring(KeyringProcess& keyring, std::chrono::milliseconds stopped, std::chrono::milliseconds running);
  ~SlowedKeyring();
  SlowedKeyring(const SlowedKeyring&) = delete;
  SlowedKeyring& operator=(const SlowedKeyring&) = delete;

 private:
  KeyringProcess& keyring_;
  std::atomic<bool> done_ = false;
  std::thread thread_;
};

}  // namespace pelk::test
