#pragma once

#include <optional>
#include <string>

#include "Tests/Fakes/ChildProcess.h"

namespace pelk::fakes {

// A message bus of a test's own (dbus-daemon), for D-Bus peers that must not meet those of tests
// running in parallel on the headless wrapper's session bus. Like the wrapper's bus it starts
// nothing on demand, so a missing service fails at once. Stopped and removed by the destructor.
class PrivateSessionBus {
 public:
  // Throws std::runtime_error when dbus-daemon cannot be started.
  PrivateSessionBus();
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  // The D-Bus address to connect to (what DBUS_SESSION_BUS_ADDRESS would hold).
  const std::string& address() const noexcept { return address_; }

 private:
  std::string directory_;
  std::optional<ChildProcess> daemon_;
  std::string address_;
};

}  // namespace pelk::fakes
