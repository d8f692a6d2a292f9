#pragma once

#include <chrono>
#include <functional>

namespace pelk::test {

// Iterates GLib's default main context on this thread until `done` holds, and returns true; or
// returns false once `guard` has passed without it (a hang, not a timing check). `done` is asked
// before each iteration and once after the guard passed, never again once it held. Waking is
// event-driven: each check follows a dispatched source (D-Bus message, child exit, main-executor
// job, GTK event).
//
// May be called from inside a GLib callback (for example a scenario run from an idle source while
// an application's main loop runs); not from inside a main-executor job, whose queue would not be
// drained meanwhile.
bool iterateMainUntil(const std::function<bool()>& done, std::chrono::seconds guard = std::chrono::seconds(60));

// iterateMainUntil for what changes outside the main loop (another thread, another process, a
// file): a timer wakes the loop every `interval` to check again. Same calling rules.
bool pollMainUntil(const std::function<bool()>& done, std::chrono::milliseconds interval,
                   std::chrono::seconds guard = std::chrono::seconds(60));

// Lets everything already queued on GLib's default main context run, down to low priority (GTK's
// layout and drawing, main-executor jobs, WebKit's replies): returns once an idle source of
// G_PRIORITY_LOW has had its turn. Records a test failure when that never happens within a minute
// (a hang). Same calling rules as iterateMainUntil.
void settleMainLoop();

}  // namespace pelk::test
