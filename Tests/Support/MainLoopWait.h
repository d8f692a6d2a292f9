#pragma once

#include <chrono>
#include <functional>

namespace pelk::test {

// Iterates GLib's default main context on this thread until `done` holds, and returns true; or
// returns false once `guard` has passed without it (a hang, not a timing check). Waking is
// event-driven: each check follows a dispatched source (D-Bus message, child exit, main-executor
// job, GTK event).
//
// May be called from inside a GLib callback (for example a scenario run from an idle source while
// an application's main loop runs); not from inside a main-executor job, whose queue would not be
// drained meanwhile.
bool iterateMainUntil(const std::function<bool()>& done, std::chrono::seconds guard = std::chrono::seconds(60));

}  // namespace pelk::test
