#include "Sources/Realtime/OlderClient/URLSessionTransport.h"

#include <boost/asio/error.hpp>
#include <boost/beast/websocket/detail/frame.hpp>

#include <cstdio>
#include <stdexcept>

#include "Platform/Core/UTF8.h"

namespace pelk::realtime::older {

namespace {

constexpr std::size_t closeReasonLimit = 123;
constexpr long switchingProtocols = 101;

// The lines the transport writes for whoever runs the client by hand; they are not log records.
void printLine(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = text[i];
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != prefix[i]) return false;
  }
  return true;
}

// A close frame may only carry a code that the protocol allows on the wire; the peer would fail
// the connection on any other instead of answering the close.
std::uint16_t wireCloseCode(int code) {
  if (code >= 0 && code <= 0xFFFF && boost::beast::websocket::detail::is_valid_close_code(static_cast<std::uint16_t>(code))) {
    return static_cast<std::uint16_t>(code);
  }
  return 1000;
}

// The longest prefix of at most `limit` bytes that does not split a UTF-8 sequence.
std::string truncatedUTF8(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

std::optional<std::string> reasonText(std::string bytes) {
  if (bytes.empty() || !core::isValidUTF8(bytes)) return std::nullopt;
  return bytes;
}

}  // namespace

// One connection's identity and what its handlers have seen. The flags other than `disconnected`
// are touched only by the task's handlers, which run one at a time.
struct URLSessionTransport::Connection {
  std::atomic<bool> disconnected{false};
  bool opened = false;
  bool ended = false;
};

std::shared_ptr<URLSessionTransport> URLSessionTransport::make(std::string url, core::asio::any_io_executor events) {
  return make(std::move(url), std::move(events), Configuration{});
}

std::shared_ptr<URLSessionTransport> URLSessionTransport::make(std::string url, core::asio::any_io_executor events,
                                                               Configuration configuration) {
  return std::make_shared<URLSessionTransport>(Passkey{}, std::move(url), std::move(events), std::move(configuration));
}

URLSessionTransport::URLSessionTransport(Passkey, std::string url, core::asio::any_io_executor events,
                                         Configuration configuration)
    : url_(websocketURL(url)), configuration_(std::move(configuration)), events_(std::move(events)) {}

URLSessionTransport::~URLSessionTransport() {
  // Nobody can hear this connection any more; one that was asked to close finishes its handshake.
  if (task_ && connection_ && !connection_->disconnected) task_->abort();
}

std::string URLSessionTransport::websocketURL(std::string_view url) {
  // Only the scheme: an "http://" elsewhere (a redirect address in the query, say) is data.
  if (startsWithIgnoringCase(url, "http://")) return "ws://" + std::string(url.substr(7));
  if (startsWithIgnoringCase(url, "https://")) return "wss://" + std::string(url.substr(8));
  return std::string(url);
}

ChannelTransportReadyState URLSessionTransport::readyState() const { return readyState_.load(); }

std::shared_ptr<ChannelTransportDelegate> URLSessionTransport::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_;
}

void URLSessionTransport::setDelegate(std::shared_ptr<ChannelTransportDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

template <class Job>
void URLSessionTransport::deliver(const std::shared_ptr<Connection>& connection, Job job) {
  core::asio::post(events_, [weak = weak_from_this(), connection, job = std::move(job)]() mutable {
    auto self = weak.lock();
    if (!self) return;
    std::shared_ptr<ChannelTransportDelegate> delegate;
    {
      std::lock_guard lock(self->mutex_);
      if (self->connection_ != connection) return;
      delegate = self->delegate_;
    }
    job(*self, delegate.get());
  });
}

void URLSessionTransport::reportFailure(boost::system::error_code error) {
  readyState_ = ChannelTransportReadyState::closed;
  auto delegate = this->delegate();
  if (!delegate) return;
  delegate->onError(error, std::nullopt);
  // onError may have cleared the delegate; the close goes to whoever is delegate now.
  if (auto current = this->delegate()) current->onClose(abnormalCloseCode, error.message());
}

core::WebSocketTaskHandlers URLSessionTransport::handlersFor(const std::shared_ptr<Connection>& connection) {
  // Each handler holds the transport weakly: the task lives on its own until it completes, and
  // must not keep a dropped transport (and its delegate) alive.
  std::weak_ptr<URLSessionTransport> weak = weak_from_this();
  auto post = [weak, connection](auto job) {
    if (auto self = weak.lock()) self->deliver(connection, std::move(job));
  };
  core::WebSocketTaskHandlers handlers;
  handlers.opened = [post, connection](std::string protocol) {
    connection->opened = true;
    post([protocol = std::move(protocol), connection](URLSessionTransport& self, ChannelTransportDelegate* delegate) {
      if (connection->disconnected) return;
      self.readyState_ = ChannelTransportReadyState::open;
      if (!delegate) return;
      core::URLResponse response;
      response.statusCode = switchingProtocols;
      response.url = self.url_;
      if (!protocol.empty()) response.headers.add("Sec-WebSocket-Protocol", protocol);
      delegate->onOpen(std::move(response));
    });
  };
  handlers.received = [post](std::string data, bool binary) {
    post([data = std::move(data), binary](URLSessionTransport&, ChannelTransportDelegate* delegate) mutable {
      if (binary) {
        printLine("Data received. This method is unsupported by the Client");
        return;
      }
      if (delegate) delegate->onMessage(std::move(data));
    });
  };
  handlers.closed = [post, connection](int code, std::string reason) {
    connection->ended = true;
    post([code, reason = std::move(reason)](URLSessionTransport& self, ChannelTransportDelegate* delegate) mutable {
      self.readyState_ = ChannelTransportReadyState::closed;
      if (delegate) delegate->onClose(code, reasonText(std::move(reason)));
    });
  };
  auto receiveFailed = [post](boost::system::error_code error) {
    post([error](URLSessionTransport& self, ChannelTransportDelegate*) {
      printLine("Error when receiving " + error.message());
      self.reportFailure(error);
    });
  };
  handlers.failed = [receiveFailed, connection](boost::system::error_code error) {
    connection->ended = true;
    receiveFailed(error);
  };
  handlers.completed = [post, receiveFailed, connection](boost::system::error_code error) {
    if (error) {
      // It never opened: nothing was being received.
      post([error](URLSessionTransport& self, ChannelTransportDelegate*) { self.reportFailure(error); });
      return;
    }
    // An open connection that ended with no close and no failure was dropped when its close
    // handshake went unanswered; the delegate still learns that it is over.
    if (connection->opened && !connection->ended) {
      connection->ended = true;
      receiveFailed(boost::asio::error::timed_out);
    }
  };
  return handlers;
}

void URLSessionTransport::connect(const Headers& headers) {
  readyState_ = ChannelTransportReadyState::connecting;
  auto connection = std::make_shared<Connection>();
  core::WebSocketTask::Options options;
  options.url = url_;
  options.handshakeTimeout = configuration_.handshakeTimeout;
  options.clock = configuration_.clock;
  for (const auto& [name, value] : headers) options.headers.emplace_back(name, value);
  std::shared_ptr<core::WebSocketTask> task;
  std::shared_ptr<core::WebSocketTask> previous;
  try {
    task = core::WebSocketTask::make(std::move(options), handlersFor(connection));
  } catch (const std::invalid_argument&) {
    task = nullptr;
  }
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(task_, task);
    connection_ = connection;
  }
  if (previous) previous->abort();
  if (!task) {
    // Not a URL a websocket can be opened to: it fails as a connection that could not open.
    const auto error = make_error_code(boost::system::errc::invalid_argument);
    deliver(connection, [error](URLSessionTransport& self, ChannelTransportDelegate*) { self.reportFailure(error); });
    return;
  }
  task->start();
}

void URLSessionTransport::disconnect(int code, std::optional<std::string> reason) {
  readyState_ = ChannelTransportReadyState::closing;
  std::shared_ptr<core::WebSocketTask> task;
  {
    std::lock_guard lock(mutex_);
    task = task_;
    if (connection_) connection_->disconnected = true;
  }
  if (!task) return;
  task->close(wireCloseCode(code), truncatedUTF8(reason.value_or(std::string()), closeReasonLimit));
}

void URLSessionTransport::send(std::string data) {
  std::shared_ptr<core::WebSocketTask> task;
  {
    std::lock_guard lock(mutex_);
    task = task_;
  }
  // The task queues the text and writes it from its own strand, in the order of the calls.
  if (task) task->send(std::move(data));
}

}  // namespace pelk::realtime::older
