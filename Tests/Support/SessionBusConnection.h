#pragma once

#include <gio/gio.h>

namespace pelk::test {

// A new connection to the session bus, apart from the process's shared one, as a peer in another
// process would have (a panel, a portal): with a unique name of its own, the code under test
// sees it as another client. Null when there is no session bus. The caller owns it
// (g_object_unref).
GDBusConnection* newSessionBusConnection();

}  // namespace pelk::test
