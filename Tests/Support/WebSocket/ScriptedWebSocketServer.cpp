/*
 * Runs a blocking Beast websocket server on a thread of its own: run accepts one TCP connection at
 * a time and optionally wraps it in TLS, and serve reads the upgrade request and then acts as the
 * script says. The server thread records the upgrade, each message and the client's close code
 * into State under its mutex and notifies changed. The waiting getters block on that condition
 * variable until their predicate holds, or until the guard runs out and the process aborts. The
 * destructor sets stopping and shuts the open sockets down to wake the thread from its blocking
 * calls, then joins it.
 */
#include "Tests/Support/WebSocket/ScriptedWebSocketServer.h"

#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <mutex>
#include <thread>

namespace pelk::test {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
namespace ssl = boost::asio::ssl;
using boost::asio::ip::tcp;

namespace {
// A getter that waits this long aborts the whole binary and names what never came, rather than
// leaving the test hanging.
constexpr auto guard = std::chrono::minutes(2);

[[noreturn]] void hung(const char* what) {
  std::fprintf(stderr, "ScriptedWebSocketServer: no %s in time\n", what);
  std::abort();
}
}  // namespace

struct ScriptedWebSocketServer::State {
  Script script = Script::echo;
  bool secure = false;
  boost::asio::io_context io;  // only for the sockets' executor: every call here is synchronous
  tcp::acceptor acceptor{io};
  std::optional<ssl::context> tls;
  unsigned short port = 0;
  // Raw descriptors, so that the destructor can shut them down from its own thread without
  // touching the asio objects; -1 means there is none.
  std::atomic<int> listening{-1};
  std::atomic<int> connection{-1};
  std::atomic<bool> stopping{false};
  std::thread thread;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::optional<Upgrade> upgrade;
  std::vector<std::string> messages;
  std::optional<int> closeCode;

  template <class Predicate>
  void waitFor(std::unique_lock<std::mutex>& lock, Predicate predicate, const char* what) const {
    // wait_for with a predicate returns false only when the predicate is still false at the
    // deadline.
    if (!changed.wait_for(lock, guard, predicate)) hung(what);
  }

  // Notifies after the lock is released, so woken waiters do not block again on the mutex.
  void record(auto&& change) {
    {
      std::lock_guard lock(mutex);
      change();
    }
    changed.notify_all();
  }

  template <class Stream>
  void serve(Stream& stream, tcp::socket& socket) {
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    boost::system::error_code error;
    http::read(stream, buffer, request, error);
    if (error) return;
    Upgrade seen;
    seen.target = std::string(request.target());
    for (const auto& field : request) {
      std::string name(field.name_string());
      // Lower-cased so that tests find a header whatever the client's spelling; a header sent
      // twice keeps only its last value.
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      seen.headers[name] = std::string(field.value());
    }
    // Recorded before the refuse script answers, so firstUpgrade also sees requests that are
    // refused.
    record([&] { upgrade = seen; });
    if (script == Script::refuse) {
      http::response<http::string_body> response(http::status::unauthorized, request.version());
      response.body() = "no";
      response.prepare_payload();
      http::write(stream, response, error);
      return;
    }
    websocket::stream<Stream&> ws(stream);
    ws.read_message_max(64 * 1024 * 1024);
    ws.accept(request, error);
    if (error) return;
    if (script == Script::mute) {
      std::unique_lock lock(mutex);
      // Woken only by the destructor's notify_all after it sets stopping; notifications from
      // record find the predicate false and wait on.
      changed.wait(lock, [&] { return stopping.load(); });
      return;
    }
    for (;;) {
      beast::flat_buffer message;
      ws.read(message, error);
      if (error) {
        // Only a close frame read from the client sets closeCode; any other read error ends the
        // connection with nothing recorded.
        if (error == websocket::error::closed) record([&] { closeCode = ws.reason().code; });
        return;
      }
      std::string text = beast::buffers_to_string(message.data());
      record([&] { messages.push_back(text); });
      switch (script) {
        case Script::echo:
          // Answers in the frame type the message came in, text or binary.
          ws.text(ws.got_text());
          ws.write(boost::asio::buffer(text), error);
          break;
        case Script::closeOnFirst: {
          websocket::close_reason reason;
          reason.code = 4000;
          reason.reason = "bye";
          ws.close(reason, error);
          return;
        }
        case Script::dropOnFirst:
          socket.close(error);
          return;
        case Script::oversizeOnFirst: {
          ws.text(true);
          // 16 * 1024 * 1024 + 1 = 16777217 bytes of 'x', sent as a single text message.
          const std::string large(std::size_t{16} * 1024 * 1024 + 1, 'x');
          ws.write(boost::asio::buffer(large), error);
          break;
        }
        default:
          break;
      }
      // A failed write ends this connection; run then closes the socket and goes back to accept.
      if (error) return;
    }
  }

  void run() {
    for (;;) {
      boost::system::error_code error;
      tcp::socket socket(io);
      acceptor.accept(socket, error);
      if (error) return;
      {
        std::lock_guard lock(mutex);
        // Checked under the same mutex the destructor uses to set stopping, so a connection
        // accepted during shutdown is never published after the destructor has read connection.
        if (stopping) return;
        connection = socket.native_handle();
      }
      if (script == Script::silent) {
        // Holds the connection open, unanswered, until the server stops.
        char byte;
        // recv returns 0 or -1 once the client closes or the destructor shuts the socket down,
        // which ends the hold.
        while (!stopping && ::recv(socket.native_handle(), &byte, 1, 0) > 0) {
        }
      } else if (secure) {
        ssl::stream<tcp::socket&> stream(socket, *tls);
        stream.handshake(ssl::stream_base::server, error);
        if (!error) serve(stream, socket);
      } else {
        serve(socket, socket);
      }
      {
        std::lock_guard lock(mutex);
        // Cleared before the socket closes, so the destructor never shuts down a descriptor the
        // system may already have handed out again.
        connection = -1;
      }
      socket.close(error);
    }
  }
};

ScriptedWebSocketServer::ScriptedWebSocketServer(Script script, std::optional<TLS> tls)
    : state_(std::make_shared<State>()) {
  state_->script = script;
  if (tls) {
    state_->secure = true;
    state_->tls.emplace(ssl::context::tls_server);
    state_->tls->use_certificate_chain(boost::asio::buffer(tls->certificateChain));
    state_->tls->use_private_key(boost::asio::buffer(tls->privateKey), ssl::context::pem);
  }
  const tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), 0);
  state_->acceptor.open(endpoint.protocol());
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen();
  // Binding port 0 lets the system pick a free port; the port it chose is read back for url.
  state_->port = state_->acceptor.local_endpoint().port();
  state_->listening = state_->acceptor.native_handle();
  // The thread captures its own shared_ptr, so State stays alive for as long as run is running.
  state_->thread = std::thread([state = state_] { state->run(); });
}

ScriptedWebSocketServer::~ScriptedWebSocketServer() {
  int active = -1;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    active = state_->connection;
  }
  state_->changed.notify_all();
  // Shutting the sockets down wakes the thread from accept and from reads.
  if (active >= 0) ::shutdown(active, SHUT_RDWR);
  ::shutdown(state_->listening.load(), SHUT_RDWR);
  // Returns once run has seen the shutdown, either through a failed accept or through stopping.
  state_->thread.join();
}

std::string ScriptedWebSocketServer::url(std::string_view target) const {
  return std::string(state_->secure ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(state_->port) + std::string(target);
}

ScriptedWebSocketServer::Upgrade ScriptedWebSocketServer::firstUpgrade() const {
  std::unique_lock lock(state_->mutex);
  state_->waitFor(lock, [&] { return state_->upgrade.has_value(); }, "upgrade");
  return *state_->upgrade;
}

std::vector<std::string> ScriptedWebSocketServer::messages(std::size_t count) const {
  std::unique_lock lock(state_->mutex);
  state_->waitFor(lock, [&] { return state_->messages.size() >= count; }, "messages");
  return state_->messages;
}

int ScriptedWebSocketServer::clientCloseCode() const {
  std::unique_lock lock(state_->mutex);
  state_->waitFor(lock, [&] { return state_->closeCode.has_value(); }, "close frame");
  return *state_->closeCode;
}

}  // namespace pelk::test
