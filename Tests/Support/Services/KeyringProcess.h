#pragma once

#include <sys/types.h>

namespace pelk::test {

// The Secret Service's process on the session bus, stopped and resumed as a wedged or very busy
// keyring daemon behaves: while stopped it keeps its name on the bus, the bus queues every call
// for it, and nothing is answered until it resumes (then it works through the queue).
//
// Only for a keyring of the test's own (a second headless wrapper): the whole bus's keyring
// stops. The destructor resumes a process it stopped, so a failing test never leaves the keyring
// stopped (the wrapper could not end it then).
//
// Thread-safety: one thread at a time.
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

 private:
  pid_t pid_ = 0;
  bool stopped_ = false;
};

}  // namespace pelk::test
