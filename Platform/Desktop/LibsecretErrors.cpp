/*
 * Classifies Secret Service errors: whether one means a missing object, and the code a failure
 * reports, with code 0 turned into -1.
 */
#include "Platform/Desktop/LibsecretErrors.h"

#include <libsecret/secret.h>

namespace pelk::desktop::libsecretstore {

bool objectMissing(const core::GErrorOwner& error) {
  return error.matches(SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT) ||
         error.matches(G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
         error.matches(G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT);
}

int failureCode(const core::GErrorOwner& error) { return error.code() != 0 ? error.code() : -1; }

}  // namespace pelk::desktop::libsecretstore
