/*
 * Runs a TLS server on the I/O executor that accepts each connection, tries a server-side
 * handshake with a self-signed certificate, then closes the socket. The constructor loads the
 * certificate into a shared State and passes the acceptor and an accept-loop factory to
 * listenOnLoopback, keeping the returned port for url. Every connection coroutine holds its own
 * shared_ptr to State, so the SSL context lives as long as any handshake still running.
 */
#include "Tests/Platform/Core/SelfSignedTLSServer.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>

#include <future>

#include "Platform/Core/GlobalExecutor.h"
#include "Tests/Platform/Core/LoopbackListener.h"
#include "Tests/Support/TestCertificates.h"

namespace pelk::test {

using boost::asio::ip::tcp;
namespace ssl = boost::asio::ssl;

struct SelfSignedTLSServer::State {
  State() : context(ssl::context::tls_server), acceptor(core::ioExecutor()) {}
  ssl::context context;
  tcp::acceptor acceptor;  // touched only on the I/O executor
};

namespace {

void installSelfSignedCertificate(ssl::context& context) {
  const auto& certificates = TestCertificates::shared();
  context.use_certificate_chain(boost::asio::buffer(certificates.selfSignedChain));
  context.use_private_key(boost::asio::buffer(certificates.selfSignedKey), ssl::context::pem);
}

// The handshake result is taken as a tuple and ignored, so a failed handshake does not throw and
// the TCP socket is closed either way.
core::awaitable<void> handshakeThenClose(std::shared_ptr<SelfSignedTLSServer::State> state, tcp::socket socket) {
  ssl::stream<tcp::socket> stream(std::move(socket), state->context);
  // The client is expected to give up during the handshake; whatever happens, the exchange ends.
  co_await stream.async_handshake(ssl::stream_base::server, boost::asio::as_tuple(boost::asio::use_awaitable));
  boost::system::error_code ignored;
  stream.next_layer().close(ignored);
}

core::awaitable<void> acceptLoop(std::shared_ptr<SelfSignedTLSServer::State> state) {
  for (;;) {
    // as_tuple turns an accept failure into a value instead of an exception. Any error ends the
    // loop, including the abort that comes when the destructor closes the acceptor.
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
  // The lambda captures stopped by reference. This only works because the wait below keeps this
  // frame alive until set_value has run.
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
