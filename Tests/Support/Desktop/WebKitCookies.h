#pragma once

#include <string>

#include "Platform/Core/Asio.h"

typedef struct _WebKitNetworkSession WebKitNetworkSession;

namespace pelk::test {

// Stores a cookie ("value", path "/", an hour to live) through the session's own cookie manager,
// as a page would have left it, and resumes once WebKit has taken it. Main thread only; WebKit
// gives the call no time-out.
core::awaitable<void> addWebKitCookie(WebKitNetworkSession* session, std::string name, std::string domain);

// Returns once every cookie call made on the session before has ended (a query is answered after
// them), iterating GLib's default main context meanwhile: a session must not go while WebKit still
// has such a call to finish on it. A minute without an answer fails the test. Main thread only,
// not from inside a main-executor job.
void settleCookieStore(WebKitNetworkSession* session);

}  // namespace pelk::test
