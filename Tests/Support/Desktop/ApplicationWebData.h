#pragma once

#include <memory>

#include "Platform/Desktop/WebKitDataStore.h"

namespace pelk::test {

// The application's one network session (desktop::WebKitDataStore::application()) for a test
// process that runs the application again and again: the session the application's views use, and
// the one its sign-out is to clear, as in the program.
//
// WebKit's session lives as long as the process, while every test has a home of its own that it
// removes when it ends. The session is therefore made, the first time, over folders of the
// process's own (in the runtime folder the process started with: the headless wrapper's, removed
// with it), never over a test's home: a session
// left on a removed home writes its cache there again, and WebKit's network process then meets
// folders that went and came back under it. For the same reason a test never makes a second
// persistent session over these folders: WebKit 2.50's network process keeps watching the cache
// folder of a session it has let go, and crashes (SIGSEGV in its "dump" file's handler) when the
// folder changes later, failing whatever load is under way then.
//
// Thread-safety: the test thread, while it owns no running main loop's iteration (the first call
// sets XDG_DATA_HOME and XDG_CACHE_HOME for the call's length); WebKit's own rule, main thread only.
std::shared_ptr<desktop::WebKitDataStore> applicationWebDataStore();

}  // namespace pelk::test
