#include "Tests/Platform/Core/SelfSignedTLSServer.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>

#include <future>
#include <stdexcept>

#include "Platform/Core/GlobalExecutor.h"
#include "Tests/Platform/Core/LoopbackListener.h"

namespace pelk::test {

using boost::asio::ip::tcp;
namespace ssl = boost::asio::ssl;

struct SelfSignedTLSServer::State {
  State() : context(ssl::context::tls_server), acceptor(core::ioExecutor()) {}
  ssl::context context;
  tcp::acceptor acceptor;  // touched only on the I/O executor
};

namespace {

// Owners for the OpenSSL objects made here.
struct KeyDeleter {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
  void operator()(X509* certificate) const noexcept { X509_free(certificate); }
};

void installSelfSignedCertificate(ssl::context& context) {
  std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_EC_gen("P-256"));
  std::unique_ptr<X509, CertificateDeleter> certificate(X509_new());
  if (!key || !certificate) throw std::runtime_error("could not make a key and certificate");
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
  X509_set_pubkey(certificate.get(), key.get());
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(certificate.get(), name);
  if (X509_sign(certificate.get(), key.get(), EVP_sha256()) == 0 ||
      SSL_CTX_use_certificate(context.native_handle(), certificate.get()) != 1 ||
      SSL_CTX_use_PrivateKey(context.native_handle(), key.get()) != 1) {
    throw std::runtime_error("could not install the certificate");
  }
}

core::awaitable<void> handshakeThenClose(std::shared_ptr<SelfSignedTLSServer::State> state, tcp::socket socket) {
  ssl::stream<tcp::socket> stream(std::move(socket), state->context);
  // The client is expected to give up during the handshake; whatever happens, the exchange ends.
  co_await stream.async_handshake(ssl::stream_base::server, boost::asio::as_tuple(boost::asio::use_awaitable));
  boost::system::error_code ignored;
  stream.next_layer().close(ignored);
}

core::awaitable<void> acceptLoop(std::shared_ptr<SelfSignedTLSServer::State> state) {
  for (;;) {
    auto [error, socket] = co_await state->acceptor.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (error) co_return;
    boost::asio::co_spawn(core::ioExecutor(), handshakeThenClose(state, std::move(socket)), boost::asio::detached);
  }
}

}  // namespace

SelfSignedTLSServer::SelfSignedTLSServer() : state_(std::make_shared<State>()) {
  installSelfSignedCertificate(state_->context);
  port_ = listenOnLoopback(state_->acceptor, [state = state_] { return acceptLoop(state); });
}

SelfSignedTLSServer::~SelfSignedTLSServer() {
  std::promise<void> stopped;
  boost::asio::post(core::ioExecutor(), [state = state_, &stopped] {
    boost::system::error_code ignored;
    state->acceptor.close(ignored);
    stopped.set_value();
  });
  stopped.get_future().wait();
}

std::string SelfSignedTLSServer::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace pelk::test
