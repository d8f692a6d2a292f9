#pragma once

#include <string>

namespace pelk::test {

// A certificate authority made for one test run, and a server certificate for "127.0.0.1" that
// it signed. PEM texts.
struct TestCertificates {
  std::string authority;         // the CA's certificate, to trust through SSL_CERT_FILE
  std::string serverChain;       // the server's certificate
  std::string serverKey;
  std::string selfSignedChain;   // a certificate for "127.0.0.1" that nobody signed
  std::string selfSignedKey;

  static const TestCertificates& shared();
};

}  // namespace pelk::test
