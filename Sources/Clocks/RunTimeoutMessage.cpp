/*
 * Builds the failure text for a test clock's run that timed out, naming the timeout twice.
 */
#include "Sources/Clocks/RunTimeoutMessage.h"

#include "Sources/Clocks/DurationDescription.h"

namespace pelk::clocks {

std::string runTimeoutMessage(core::Duration timeout) {
  // Formatted once and used at both mentions, so they read the same, such as "1.0 seconds".
  const std::string timeoutText = durationDescription(timeout);
  std::string message = "Expected all sleeps to finish, but some are still suspending after ";
  message += timeoutText;
  message +=
      ".\n\nThere are sleeps suspending. This could mean you are not advancing the test clock far enough for your "
      "feature to execute its logic, or there could be a bug in your feature's logic.\n\nYou can also increase the "
      "timeout of 'run' to be greater than ";
  message += timeoutText;
  message += ".";
  return message;
}

}  // namespace pelk::clocks
