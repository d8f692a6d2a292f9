#pragma once

#include <gio/gio.h>

#include <string>

namespace pelk::test {

// A new connection to the session bus, apart from the process's shared one, as a peer in another
// process would have (a panel, a portal): with a unique name of its own, the code under test
// sees it as another client. Null when there is no session bus. The caller owns it
// (g_object_unref).
GDBusConnection* newSessionBusConnection();

// Calls `method` on the peer `busName` through `connection` without blocking the main context
// (the callee may live in this process and answer from it): runs the main loop until the reply
// comes, failing the running test past the wait's guard. The reply, or null on an error; the
// caller owns it (g_variant_unref).
GVariant* callIteratingMain(GDBusConnection* connection, const char* busName, const char* objectPath,
                            const char* interface, const char* method, GVariant* parameters);

// The unique name that owns `name` on `connection`'s bus, or "" when none does (or the bus did not
// answer). Blocks until the bus answers: for tests whose peer is another process.
std::string nameOwner(GDBusConnection* connection, const char* name);

}  // namespace pelk::test
