#pragma once

#include <stdexcept>
#include <string>

namespace pelk::desktop {

// A desktop notification could not be posted: no session bus, no notification server, or the
// server answered with an error. `what()` is the D-Bus error's message.
class NotificationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace pelk::desktop
