#include "Platform/Core/OpenSSLLifetime.h"

#include <openssl/crypto.h>

namespace pelk::core {

void keepOpenSSLUntilExit() {
  // The first initialisation decides; OpenSSL runs it once, under its own lock.
  static const bool initialised = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
  (void)initialised;
}

}  // namespace pelk::core
