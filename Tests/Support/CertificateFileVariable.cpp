/*
 * Saves the value SSL_CERT_FILE had on construction, then sets the variable or unsets it. On
 * destruction it puts the saved value back, or unsets the variable if it was unset before.
 */
#include "Tests/Support/CertificateFileVariable.h"

#include <cstdlib>

namespace pelk::test {

namespace {

void setVariable(const std::optional<std::string>& value) {
  if (value) {
    ::setenv("SSL_CERT_FILE", value->c_str(), 1);
  } else {
    ::unsetenv("SSL_CERT_FILE");
  }
}

}  // namespace

CertificateFileVariable::CertificateFileVariable(const std::optional<std::string>& path) {
  if (const char* previous = std::getenv("SSL_CERT_FILE")) previous_ = previous;
  setVariable(path);
}

CertificateFileVariable::~CertificateFileVariable() { setVariable(previous_); }

}  // namespace pelk::test
