#include "Tests/Support/TestCertificates.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace pelk::test {
namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
  void operator()(X509* certificate) const noexcept { X509_free(certificate); }
};
struct BioDeleter {
  void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Certificate = std::unique_ptr<X509, CertificateDeleter>;

// Builds the extension from OpenSSL configuration text in the context of issuer and subject, adds
// it to the certificate and frees the built copy; text OpenSSL cannot parse throws.
void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  // No configuration database is set, since none of the value strings here refer to configuration
  // sections.
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (!extension) throw std::runtime_error("could not make an extension");
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// Signed by `issuer` with `issuerKey`, or by itself when they are null.
Certificate makeCertificate(const char* commonName, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, bool authority,
                            long serial) {
  Certificate certificate(X509_new());
  // The version field value 2 means X.509 v3, which the extensions added below require.
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
  // Valid from one minute ago until one day ahead, so a slight clock difference does not make a
  // fresh certificate not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600);
  X509_set_pubkey(certificate.get(), key);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  // For a self-signed certificate the signer is the certificate itself: its issuer name equals its
  // subject name, and it is signed with its own key.
  X509* signer = issuer ? issuer : certificate.get();
  X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer));
  if (authority) {
    // CA:TRUE and keyCertSign let a verifier accept the authority as the issuer of the server
    // certificate.
    addExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(certificate.get(), signer, NID_subject_alt_name, "IP:127.0.0.1");
  }
  if (X509_sign(certificate.get(), issuerKey ? issuerKey : key, EVP_sha256()) == 0) {
    throw std::runtime_error("could not sign a certificate");
  }
  return certificate;
}

std::string pem(X509* certificate) {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), certificate);
  char* data = nullptr;
  // The BIO owns the bytes and data only points into them, so they are copied into the string
  // before the BIO is freed.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string pem(EVP_PKEY* key) {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
  // The key is written unencrypted: no cipher and no password callback.
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

TestCertificates make() {
  Key authorityKey(EVP_EC_gen("P-256"));
  Key serverKey(EVP_EC_gen("P-256"));
  Key loneKey(EVP_EC_gen("P-256"));
  // Serials 1, 2 and 3 keep the three certificates apart. The lone certificate has the server's CN
  // but names only itself as issuer, so it does not chain to the authority.
  auto authority = makeCertificate("Pelk Test Authority", authorityKey.get(), nullptr, nullptr, true, 1);
  auto server = makeCertificate("127.0.0.1", serverKey.get(), authority.get(), authorityKey.get(), false, 2);
  auto lone = makeCertificate("127.0.0.1", loneKey.get(), nullptr, nullptr, false, 3);
  // Aggregate order: authority certificate, server certificate, server key, lone certificate, lone
  // key.
  return {pem(authority.get()), pem(server.get()), pem(serverKey.get()), pem(lone.get()), pem(loneKey.get())};
}

}  // namespace

const TestCertificates& TestCertificates::shared() {
  // C++ runs this initializer once, even when several threads call at first use. The object is
  // never deleted, so the returned reference stays valid during static destruction.
  static const auto* certificates = new TestCertificates(make());
  return *certificates;
}

}  // namespace pelk::test
