#pragma once

#include <string>

#include "Platform/Core/Asio.h"

typedef struct _WebKitNetworkSession WebKitNetworkSession;

namespace pelk::test {

// Stores a cookie ("value", path "/", an hour to live) through the session's own cookie manager,
// as a page would have left it, and resumes once WebKit has taken it. Main thread only; WebKit
// gives the call no time-out.
core::awaitable<void> addWebKitCookie(WebKitNetworkSession* session, std::string name, std::string domain);

}  // namespace pelk::test
