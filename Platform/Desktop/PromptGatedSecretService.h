#pragma once

#include <libsecret/secret.h>

namespace pelk::desktop {

// A type of Secret Service client (a SecretService subclass) whose prompts are shown only while
// allowed. A prompt is the service asking the user, in a dialog of its own, to unlock a
// collection; libsecret waits for the answer without a time-out. While prompts are not allowed,
// each is withdrawn before the service shows anything and answered as dismissed, so the call
// that needed it goes on as if the user had said no: a locked item stays unread, a change to a
// locked collection fails.
//
// This is libsecret's extension point (SecretServiceClass's prompt functions); calls that need
// no prompt, and prompts while allowed, are libsecret's unchanged. Open clients with
// secret_service_open(type(), ...): each is one of its own, not libsecret's shared client, so the
// switch reaches no one else.
//
// Thread-safety: setPromptsAllowed may be called from any thread; the clients are used as
// libsecret's are.
class PromptGatedSecretService {
 public:
  static GType type();

  // For a client of type(); prompts are allowed at first.
  static void setPromptsAllowed(SecretService* client, bool allowed);
};

}  // namespace pelk::desktop
