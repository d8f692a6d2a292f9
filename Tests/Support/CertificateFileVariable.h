#pragma once

#include <optional>
#include <string>

namespace pelk::test {

// Points SSL_CERT_FILE at a PEM file (or unsets it) for the life of the object, then restores
// what it found. OpenSSL reads the variable each time a context loads the default store, and the
// websocket task makes a context per connection, so a test can trust a test authority in its own
// process, with no seam in the code under test. (libcurl keeps a CA file of its own and does not
// read the variable.)
//
// Thread-safety: the environment is process-wide; construct and destroy on the test thread while
// no connection is being opened.
class CertificateFileVariable {
 public:
  explicit CertificateFileVariable(const std::optional<std::string>& path);
  ~CertificateFileVariable();
  CertificateFileVariable(const CertificateFileVariable&) = delete;
  CertificateFileVariable& operator=(const CertificateFileVariable&) = delete;

 private:
  std::optional<std::string> previous_;
};

}  // namespace pelk::test
