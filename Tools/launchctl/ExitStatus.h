#pragma once

namespace pelk::launchctl {

// The exit statuses callers rely on, as launchctl gives them.
struct ExitStatus {
  static constexpr int success = 0;
  static constexpr int failure = 1;
  static constexpr int usage = 2;
  // "unload" of an agent that is not loaded: the caller treats it as a non-event.
  static constexpr int notLoaded = 3;
};

// The line printed with ExitStatus::notLoaded, in launchctl's words.
inline constexpr const char* notLoadedMessage = "Could not find specified service";

}  // namespace pelk::launchctl
