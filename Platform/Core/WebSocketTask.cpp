/*
 * Opens and runs one websocket connection per task. make parses the URL and picks a plain or TLS
 * Connection, and start spawns run on a strand of its own. run resolves, connects, does the TLS
 * handshake and then the upgrade under a watchdog, and afterwards reads until the stream ends.
 * send may be called from any thread: it collects texts under a mutex, and one posted job moves
 * them to outbox_, which a single writeAll coroutine drains. close and abort post to the strand,
 * where the flags open_, closing_, aborted_ and done_ decide which handlers run, and finish calls
 * completed only once.
 */
#include "Platform/Core/WebSocketTask.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <deque>
#include <mutex>
#include <stdexcept>
#include <type_traits>

#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/OpenSSLLifetime.h"
#include "Platform/Core/Task.h"

namespace pelk::core {
namespace {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace ssl = boost::asio::ssl;
using boost::asio::ip::tcp;
using boost::system::error_code;

// Awaited operations return their error_code in a tuple instead of throwing, so each step can tell
// an abort apart from a real failure.
constexpr auto tuple = asio::as_tuple(asio::use_awaitable);

struct Endpoint {
  bool secure = false;
  std::string host;  // without brackets
  std::string port;
  std::string target;  // path and query, "/" at least
  std::string hostField;  // as the Host header carries it
};

// Beast parses no URLs, and this is the one shape a websocket address takes.
Endpoint parseEndpoint(const std::string& url) {
  Endpoint endpoint;
  std::string_view rest(url);
  if (rest.substr(0, 5) == "ws://") {
    rest.remove_prefix(5);
  } else if (rest.substr(0, 6) == "wss://") {
    endpoint.secure = true;
    rest.remove_prefix(6);
  } else {
    throw std::invalid_argument("not a ws or wss URL: " + url);
  }
  const auto authorityEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authorityEnd);
  // Without a '/', '?' or '#' the whole rest is the authority and the target stays empty.
  std::string_view target = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
  if (const auto fragment = target.find('#'); fragment != std::string_view::npos) target = target.substr(0, fragment);
  // User information up to the last '@' is dropped from both the host and the Host field.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  endpoint.hostField = std::string(authority);
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) throw std::invalid_argument("bad host in URL: " + url);
    endpoint.host = std::string(authority.substr(1, close - 1));
    // "[::1]" with no port leaves port empty, so the scheme's default applies below.
    if (close + 1 < authority.size() && authority[close + 1] == ':') port = authority.substr(close + 2);
  } else {
    // rfind takes the last colon: "example.com:9000" gives host "example.com" and port "9000".
    // With no colon, substr(0, npos) keeps the whole authority as host.
    const auto colon = authority.rfind(':');
    endpoint.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (endpoint.host.empty()) throw std::invalid_argument("no host in URL: " + url);
  endpoint.port = port.empty() ? (endpoint.secure ? "443" : "80") : std::string(port);
  // A target that starts with a query still needs a path, so "?a=1" becomes "/?a=1".
  endpoint.target = target.empty() ? "/" : (target.front() == '?' ? "/" + std::string(target) : std::string(target));
  return endpoint;
}

// Decides whether the peer certificate is checked for an IP address or for a DNS name.
bool isAddress(const std::string& host) {
  error_code error;
  boost::asio::ip::make_address(host, error);
  return !error;
}

std::string joined(const std::vector<std::string>& names) {
  std::string result;
  for (const auto& name : names) {
    if (!result.empty()) result += ", ";
    result += name;
  }
  return result;
}

websocket::close_reason closeReason(std::uint16_t code, const std::string& reason) {
  websocket::close_reason result;
  result.code = code;
  result.reason = reason;
  return result;
}

template <bool Secure>
class Connection final : public WebSocketTask, public std::enable_shared_from_this<Connection<Secure>> {
  using Next = std::conditional_t<Secure, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;

 public:
  // Members are built in declaration order: tls_ is declared before ws_, so makeStream can
  // dereference it.
  Connection(Endpoint endpoint, Options options, WebSocketTaskHandlers handlers)
      : endpoint_(std::move(endpoint)),
        options_(std::move(options)),
        handlers_(std::move(handlers)),
        strand_(asio::make_strand(ioExecutor())),
        resolver_(strand_),
        tls_(makeTLSContext()),
        ws_(makeStream()) {
    if (!options_.clock) options_.clock = Clock::shared();
  }

  void start() override {
    // The coroutine holds a shared_ptr, which keeps the task alive at least until run returns.
    asio::co_spawn(strand_, run(this->shared_from_this()), asio::detached);
  }

  // Texts sent in a burst share one job on the strand: a job per text would cost the I/O thread,
  // which also reads every connection, a hand-off each.
  void send(std::string text) override {
    {
      std::lock_guard lock(sendMutex_);
      unsent_.push_back(std::move(text));
      // Only the first send after the last takeUnsent posts a job; later ones only append to the
      // queue the pending job will take.
      if (std::exchange(takeUnsentPosted_, true)) return;
    }
    asio::post(strand_, [self = this->shared_from_this()] { self->takeUnsent(); });
  }

  void close(std::uint16_t code, std::string reason) override {
    asio::post(strand_, [self = this->shared_from_this(), code, reason = std::move(reason)]() mutable {
      if (self->done_ || self->closing_ || self->aborted_) return;
      // Before opening there is no close frame to send; the pending opening step then sees
      // aborted_ and ends through failOpening.
      if (!self->open_) {
        self->dropConnection();
        return;
      }
      self->closing_ = true;
      // Queued texts are dropped, and writeAll stops before its next frame because closing_ is
      // set.
      self->outbox_.clear();
      // The close handshake gets the same deadline as opening; on expiry the watchdog drops the
      // connection.
      self->startWatchdog();
      asio::co_spawn(self->strand_, closeHandshake(self, closeReason(code, reason)), asio::detached);
    });
  }

  void abort() override {
    asio::post(strand_, [self = this->shared_from_this()] {
      if (self->done_) return;
      self->dropConnection();
    });
  }

 private:
  std::shared_ptr<ssl::context> makeTLSContext() {
    if constexpr (!Secure) {
      return nullptr;
    } else {
      keepOpenSSLUntilExit();
      auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
      context->set_default_verify_paths();
      context->set_verify_mode(ssl::verify_peer);
      return context;
    }
  }

  websocket::stream<Next> makeStream() {
    if constexpr (Secure) {
      return websocket::stream<Next>(strand_, *tls_);
    } else {
      return websocket::stream<Next>(strand_);
    }
  }

  // The deadline of the opening handshake, and of a close handshake, on the injected clock so
  // that tests need not wait for it: a peer that never answers costs a connection, never a
  // caller waiting for ever.
  void startWatchdog() {
    // Only one deadline runs at a time: a new one replaces the previous one.
    if (watchdog_) watchdog_->cancel();
    // The watchdog holds only a weak reference, so a waiting deadline never keeps a finished
    // connection alive.
    std::weak_ptr<Connection> weak = this->shared_from_this();
    auto clock = options_.clock;
    auto timeout = options_.handshakeTimeout;
    watchdog_ = spawnDetached(strand_, [weak, clock, timeout]() -> awaitable<void> {
      auto sleeping = sleepNoThrowOn(clock, timeout);
      const bool elapsed = co_await std::move(sleeping);
      if (!elapsed) co_return;
      auto self = weak.lock();
      // An open connection that is not closing has no deadline, so a late expiry does nothing.
      if (!self || self->done_ || (self->open_ && !self->closing_)) co_return;
      // timedOut_ is set only before opening, so failOpening reports timed_out instead of the
      // error the cancelled operation gives.
      if (!self->open_) self->timedOut_ = true;
      self->dropConnection();
    });
  }

  // A cancelled or failed sleep yields false instead of an exception, which the watchdog reads as
  // "do nothing".
  static awaitable<bool> sleepNoThrowOn(std::shared_ptr<Clock> clock, Duration duration) {
    try {
      co_await clock->sleep(duration);
      co_return true;
    } catch (...) {
      co_return false;
    }
  }

  void dropConnection() {
    // aborted_ is set first so that each pending step, as it resumes with or without an error,
    // ends quietly.
    aborted_ = true;
    outbox_.clear();
    resolver_.cancel();
    error_code ignored;
    // Closing the lowest socket cancels any read, write or handshake under way; errors here are
    // ignored because the connection is being given up anyway.
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  void finish(error_code error) {
    // completed runs once however many paths reach this point.
    if (done_) return;
    done_ = true;
    if (watchdog_) watchdog_->cancel();
    if (handlers_.completed) handlers_.completed(error);
  }

  // Ends the connection before it opened, with the error that explains why.
  void failOpening(error_code error) {
    if (timedOut_) error = asio::error::timed_out;
    // An aborted step may still finish without error, such as a resolve done before its cancel, so
    // completed still carries an error whenever opening failed.
    if (!error) error = asio::error::operation_aborted;
    finish(error);
  }

  static awaitable<void> run(std::shared_ptr<Connection> self) {
    self->startWatchdog();
    const auto& endpoint = self->endpoint_;
    auto [resolveError, results] = co_await self->resolver_.async_resolve(endpoint.host, endpoint.port, tuple);
    // aborted_ is checked even on success, because abort may have run while the step was waiting.
    if (resolveError || self->aborted_) co_return self->failOpening(resolveError);
    auto [connectError, connected] = co_await beast::get_lowest_layer(self->ws_).async_connect(results, tuple);
    (void)connected;
    if (connectError || self->aborted_) co_return self->failOpening(connectError);
    // Realtime traffic is small frames, each waiting for an answer (a join, a heartbeat, a
    // broadcast echoed back): with Nagle's algorithm on, a frame sent while an earlier one is
    // unacknowledged waits for that acknowledgement, which the peer may delay by tens of
    // milliseconds. Failing to turn it off costs only speed.
    error_code noDelayError;
    beast::get_lowest_layer(self->ws_).socket().set_option(tcp::no_delay(true), noDelayError);
    if constexpr (Secure) {
      SSL* native = self->ws_.next_layer().native_handle();
      X509_VERIFY_PARAM* parameters = SSL_get0_param(native);
      // An IP address is matched against the certificate's IP entries and sends no SNI; a name is
      // sent as SNI and must match without partial wildcards such as "w*.example.com".
      if (isAddress(endpoint.host)) {
        X509_VERIFY_PARAM_set1_ip_asc(parameters, endpoint.host.c_str());
      } else {
        SSL_set_tlsext_host_name(native, endpoint.host.c_str());
        X509_VERIFY_PARAM_set_hostflags(parameters, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        X509_VERIFY_PARAM_set1_host(parameters, endpoint.host.c_str(), 0);
      }
      auto [tlsError] = co_await self->ws_.next_layer().async_handshake(ssl::stream_base::client, tuple);
      if (tlsError || self->aborted_) co_return self->failOpening(tlsError);
    }
    // The deadline is our own watchdog's, and the protocol has its own heartbeat.
    beast::get_lowest_layer(self->ws_).expires_never();
    self->ws_.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                         websocket::stream_base::none(), false});
    self->ws_.read_message_max(maximumMessageSize);
    auto headers = self->options_.headers;
    auto protocols = joined(self->options_.protocols);
    // The extra headers and the joined sub-protocol list, "a, b", are added to the upgrade
    // request.
    self->ws_.set_option(websocket::stream_base::decorator(
        [headers = std::move(headers), protocols = std::move(protocols)](websocket::request_type& request) {
          for (const auto& [name, value] : headers) request.set(name, value);
          if (!protocols.empty()) request.set(beast::http::field::sec_websocket_protocol, protocols);
        }));
    websocket::response_type response;
    // The Host header keeps the port written in the URL, but not the user information.
    auto [upgradeError] = co_await self->ws_.async_handshake(response, endpoint.hostField, endpoint.target, tuple);
    if (upgradeError || self->aborted_) co_return self->failOpening(upgradeError);
    self->open_ = true;
    if (self->watchdog_) self->watchdog_->cancel();
    if (self->handlers_.opened) self->handlers_.opened(std::string(response[beast::http::field::sec_websocket_protocol]));
    // Texts taken before opening wait in outbox_, because takeUnsent does not start a writer while
    // !open_; they are started here.
    if (!self->outbox_.empty() && !self->writing_) {
      self->writing_ = true;
      asio::co_spawn(self->strand_, writeAll(self), asio::detached);
    }
    auto reading = readAll(self);
    co_await std::move(reading);
  }

  void takeUnsent() {
    // The shared queue is swapped out under the lock so that the lock is never held while working
    // on the strand.
    std::deque<std::string> texts;
    {
      std::lock_guard lock(sendMutex_);
      texts.swap(unsent_);
      takeUnsentPosted_ = false;
    }
    // Texts arriving after close or abort are dropped.
    if (done_ || closing_ || aborted_) return;
    for (auto& text : texts) outbox_.push_back(std::move(text));
    // writing_ ensures only one writeAll runs, which keeps frames in order.
    if (writing_ || !open_) return;
    writing_ = true;
    asio::co_spawn(strand_, writeAll(this->shared_from_this()), asio::detached);
  }

  static awaitable<void> readAll(std::shared_ptr<Connection> self) {
    for (;;) {
      // A fresh buffer for each message, so no message carries bytes of the previous one.
      beast::flat_buffer buffer;
      auto [error, size] = co_await self->ws_.async_read(buffer, tuple);
      (void)size;
      if (!error) {
        // A message finished after abort is not delivered.
        if (self->done_ || self->aborted_) co_return self->finish({});
        if (self->handlers_.received) self->handlers_.received(beast::buffers_to_string(buffer.data()), !self->ws_.got_text());
        continue;
      }
      if (self->aborted_) co_return self->finish({});
      // During a close handshake this read ends with an error, and closeHandshake reports the
      // outcome instead.
      if (self->closing_) co_return;  // the close handshake reports
      if (error == websocket::error::closed) {
        self->reportClosed(self->ws_.reason().code, std::string(self->ws_.reason().reason.data(), self->ws_.reason().reason.size()));
      } else if (error == websocket::error::message_too_big) {
        // Beast has already sent the 1009 close frame.
        self->reportClosed(websocket::close_code::too_big, "Message too big");
      } else if (self->handlers_.failed) {
        self->handlers_.failed(error);
      }
      // The connection had opened, so completed carries no error.
      co_return self->finish({});
    }
  }

  void reportClosed(int code, std::string reason) {
    if (handlers_.closed) handlers_.closed(code, std::move(reason));
  }

  static awaitable<void> writeAll(std::shared_ptr<Connection> self) {
    while (!self->outbox_.empty() && !self->closing_ && !self->aborted_) {
      std::string text = std::move(self->outbox_.front());
      self->outbox_.pop_front();
      // Every frame is sent as text.
      self->ws_.text(true);
      auto [error, size] = co_await self->ws_.async_write(asio::buffer(text), tuple);
      (void)size;
      if (error) {
        // After a failed write, no further frames are tried.
        self->outbox_.clear();
        // The read side sees the same broken connection and reports it once.
        break;
      }
    }
    self->writing_ = false;
  }

  static awaitable<void> closeHandshake(std::shared_ptr<Connection> self, websocket::close_reason reason) {
    // Sends our close frame and waits for the peer's, whose code and reason ws_.reason() then
    // holds.
    auto [error] = co_await self->ws_.async_close(reason, tuple);
    // readAll may already have finished the task, for example after an abort during the wait.
    if (self->done_) co_return;
    if (self->aborted_) co_return self->finish({});
    // websocket::error::closed counts as a normal end of the handshake.
    if (error && error != websocket::error::closed) {
      if (self->handlers_.failed) self->handlers_.failed(error);
    } else {
      self->reportClosed(self->ws_.reason().code, std::string(self->ws_.reason().reason.data(), self->ws_.reason().reason.size()));
    }
    self->finish({});
  }

  Endpoint endpoint_;
  Options options_;
  WebSocketTaskHandlers handlers_;
  asio::strand<asio::any_io_executor> strand_;
  tcp::resolver resolver_;
  // A null context for plain connections.
  std::shared_ptr<ssl::context> tls_;  // outlives ws_, which refers to it
  websocket::stream<Next> ws_;
  std::optional<Task<void>> watchdog_;
  // Texts on the strand waiting for writeAll; emptied on close, abort and any write error.
  std::deque<std::string> outbox_;
  std::mutex sendMutex_;
  // Guarded by sendMutex_: texts not yet on the strand, and whether a job to take them is queued.
  std::deque<std::string> unsent_;
  bool takeUnsentPosted_ = false;
  // All of these are touched only on the strand.
  bool open_ = false;
  bool writing_ = false;
  bool closing_ = false;
  bool aborted_ = false;
  bool timedOut_ = false;
  bool done_ = false;
};

}  // namespace

std::shared_ptr<WebSocketTask> WebSocketTask::make(Options options, WebSocketTaskHandlers handlers) {
  // An unparseable URL throws here, before any connection or strand exists.
  auto endpoint = parseEndpoint(options.url);
  if (endpoint.secure) {
    return std::make_shared<Connection<true>>(std::move(endpoint), std::move(options), std::move(handlers));
  }
  return std::make_shared<Connection<false>>(std::move(endpoint), std::move(options), std::move(handlers));
}

}  // namespace pelk::core
