#pragma once

#include "Platform/Core/Logger.h"
#include "Platform/Desktop/SecretStore.h"

namespace pelk::desktop {

// The Secret Service (gnome-keyring, KWallet, ...) through libsecret: items of the schema
// "com.pelk.desktop" with the attributes "service" and "account", stored in the default
// collection (the login keyring, which is locked with the session). There is deliberately no
// fallback to a file: without a Secret Service nothing is stored and nothing is read.
//
// Errors of the service are logged (category "Keychain"), never the secret.
//
// Thread-safety: every member may be called from any thread. The calls block until the service
// answers; libsecret runs them on a private main context, so the caller's main loop does not
// run meanwhile. A locked collection may make the service ask the user to unlock it, and the
// call then waits for that answer (libsecret sets no time-out of its own on prompts).
class LibsecretStore final : public SecretStore {
 public:
  static constexpr const char* schemaName = "com.pelk.desktop";

  LibsecretStore();

  Status store(std::string_view service, std::string_view account, std::string_view secret) override;
  std::optional<std::string> lookup(std::string_view service, std::string_view account) override;
  Status clear(std::string_view service, std::string_view account) override;

 private:
  const core::Logger log_;
};

}  // namespace pelk::desktop
