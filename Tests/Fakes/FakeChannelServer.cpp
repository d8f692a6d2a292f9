/*
 * Runs the fake channel service on the runtime's I/O thread. The constructor binds a loopback
 * acceptor and spawns acceptConnections with serve as the handler. serve performs the TLS
 * handshake when the state has a context, then serveRequests answers HTTP requests until a
 * websocket upgrade at websocketPath hands the stream to a ChannelSession. One
 * FakeChannelServerState, guarded by its mutex, is shared by the public members, the control
 * routes and every session. Jobs that touch sessions reach the I/O thread through forEachSession
 * (posted, in call order) or forEachSessionNow (run inline when already there).
 */
#include "Tests/Fakes/FakeChannelServer.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "Platform/Core/GlobalExecutor.h"
#include "Tests/Fakes/ChannelSession.h"
#include "Tests/Fakes/FakeChannelControlRoutes.h"
#include "Tests/Fakes/FakeChannelServerState.h"
#include "Tests/Fakes/LoopbackServer.h"
#include "Tests/Fakes/QueryItems.h"
#include "Tests/Support/TestCertificates.h"

namespace pelk::fakes {

namespace detail {

namespace {

// Copies the session list under the lock and runs the job with the mutex released, so a job may
// take the mutex itself. The copied shared_ptrs keep each session alive for its job.
auto sessionsJob(const std::shared_ptr<FakeChannelServerState>& state, std::function<void(ChannelSession&)> job) {
  return [state, job = std::move(job)] {
    std::vector<std::shared_ptr<ChannelSession>> sessions;
    {
      std::lock_guard lock(state->mutex);
      sessions = state->sessions;
    }
    for (auto& session : sessions) job(*session);
  };
}

}  // namespace

void forEachSession(const std::shared_ptr<FakeChannelServerState>& state, std::function<void(ChannelSession&)> job) {
  // post always queues, even on the I/O thread, so jobs from one thread reach the sessions in call
  // order and the caller returns at once.
  core::asio::post(core::ioExecutor(), sessionsJob(state, std::move(job)));
}

void forEachSessionNow(const std::shared_ptr<FakeChannelServerState>& state, std::function<void(ChannelSession&)> job) {
  // dispatch runs the job inline when called on the I/O thread; from any other thread it queues
  // like post.
  core::asio::dispatch(core::ioExecutor(), sessionsJob(state, std::move(job)));
}

}  // namespace detail

namespace {

namespace asio = core::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using detail::ChannelSession;
using detail::FakeChannelServerState;
using nlohmann::json;

// A request body over 16 MiB makes async_read throw, which ends that connection in serve.
constexpr std::size_t maxBodySize = 16 * 1024 * 1024;
constexpr const char* websocketPath = "/realtime/v1/websocket";

// Broadcast POSTs are recorded and answered first, control routes next, and anything else gets
// 404.
ScriptedReply answerHTTP(const std::shared_ptr<FakeChannelServerState>& state, const RecordedRequest& request) {
  auto path = request.path();
  if (request.method == "POST" && (path == "/realtime/v1/api/broadcast" || path == "/api/broadcast")) {
    std::lock_guard lock(state->mutex);
    state->broadcastRequests.push_back(request);
    // A reply set through setBroadcastReply or /__fake/broadcast-reply replaces the default empty
    // 202.
    if (state->broadcastReply) return *state->broadcastReply;
    return ScriptedReply::text(202, "");
  }
  if (auto reply = detail::answerChannelControl(state, request)) return *reply;
  return ScriptedReply::text(404, "Not Found");
}

class ChannelChangeSink : public DataChangeSink {
 public:
  explicit ChannelChangeSink(std::shared_ptr<FakeChannelServerState> state) : state_(std::move(state)) {}
  void publish(const DataChange& change) override {
    // Uses forEachSessionNow so that, on the I/O thread, the frames are queued before publish
    // returns. The change is copied into the job.
    detail::forEachSessionNow(state_, [change](ChannelSession& session) {
      session.publishChange(change.type, change.table, change.record, change.oldRecord);
    });
  }

 private:
  std::shared_ptr<FakeChannelServerState> state_;
};

// Either refuses the upgrade as scripted or hands the stream to a session for good.
// Takes references so the caller's co_await builds no temporaries (see the runtime rules); the
// caller's frame outlives this call.
template <class Stream>
asio::awaitable<void> upgrade(const std::shared_ptr<FakeChannelServerState>& state, Stream& stream,
                              const http::request<http::string_body>& request, const RecordedRequest& recorded) {
  // Recorded and read under one lock, so every upgrade request is recorded, including refused
  // ones.
  std::optional<unsigned> refusal;
  {
    std::lock_guard lock(state->mutex);
    state->upgrades.push_back(recorded);
    refusal = state->refusal;
  }
  auto format = wireFormatForVersion(QueryItems(recorded.target).value("vsn"));
  // A scripted refusal takes precedence over an unsupported vsn. In both cases the reply is not
  // keep-alive, so the connection ends once it is written.
  if (refusal || !format) {
    auto reply = refusal ? ScriptedReply::json(*refusal, json{{"message", "refused by the test"}}.dump())
                         : ScriptedReply::json(400, json{{"message", "unsupported vsn"}}.dump());
    auto message = scriptedResponse(reply, request.version(), false, "pelk-fake-channel-server");
    co_await http::async_write(stream, message, asio::use_awaitable);
    co_return;
  }
  // The stream is moved into the session's transport, so the caller's stream must not be used
  // again. This coroutine finishes only when the session's run ends.
  auto session = std::make_shared<ChannelSession>(state, detail::makeChannelTransport(std::move(stream)), *format);
  co_await session->run(request);
}

// HTTP requests until one is an upgrade at the websocket path or the connection ends; throws when
// the client goes away or sends something that is neither HTTP nor a websocket handshake.
template <class Stream>
asio::awaitable<void> serveRequests(const std::shared_ptr<FakeChannelServerState>& state, Stream& stream) {
  beast::flat_buffer buffer;
  while (true) {
    // A parser handles one message, so each request gets a fresh one. The buffer persists across
    // requests to keep bytes already read of the next one.
    http::request_parser<http::string_body> parser;
    parser.body_limit(maxBodySize);
    co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
    http::request<http::string_body> request = parser.release();
    RecordedRequest recorded = recordRequest(request);
    // An upgrade request at any other path gets an ordinary HTTP answer, which is 404 unless it
    // hits a route.
    if (websocket::is_upgrade(request) && recorded.path() == websocketPath) {
      co_await upgrade(state, stream, request, recorded);
      co_return;
    }
    auto message = scriptedResponse(answerHTTP(state, recorded), request.version(), request.keep_alive(),
                                    "pelk-fake-channel-server");
    co_await http::async_write(stream, message, asio::use_awaitable);
    // The reply's keep_alive follows the request's, so a client asking to close gets one answer.
    if (!message.keep_alive()) co_return;
  }
}

void closeSocket(tcp::socket& socket) {
  // Errors are ignored because stop may already have closed the socket.
  boost::system::error_code ignored;
  if (socket.is_open()) socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

asio::awaitable<void> serve(std::shared_ptr<FakeChannelServerState> state, std::shared_ptr<tcp::socket> socket) {
  // Small frames leave at once, as from any websocket server: with Nagle's algorithm, an answer
  // written while the previous one is unacknowledged would wait for the client's delayed ACK.
  boost::system::error_code ignored;
  // A failure to set the option is ignored; the connection still works without it.
  socket->set_option(tcp::no_delay(true), ignored);
  if (!state->tls) {
    try {
      // Exceptions from a client that goes away or sends garbage end only this connection.
      co_await serveRequests(state, *socket);
    } catch (const std::exception&) {
    }
    closeSocket(*socket);
    co_return;
  }
  // The socket is moved out of *socket into the stream. Every TLS connection shares the one
  // context held in the state.
  auto stream = std::make_shared<ssl::stream<tcp::socket>>(std::move(*socket), *state->tls);
  // The stream owns the socket now: the stop must find it there (aliasing keeps the weak entry
  // tied to the stream's life).
  state->httpConnections.push_back(std::shared_ptr<tcp::socket>(stream, &stream->next_layer()));
  try {
    // A client that does not trust the certificate ends the exchange here.
    co_await stream->async_handshake(ssl::stream_base::server, asio::use_awaitable);
    co_await serveRequests(state, *stream);
  } catch (const std::exception&) {
  }
  // Also reached after a failed handshake, so the socket of a client that rejected the certificate
  // is closed.
  closeSocket(stream->next_layer());
}

// Runs on the I/O thread.
void stop(FakeChannelServerState& state) {
  // As in sessionsJob, the sessions are copied under the lock and stopped outside it.
  std::vector<std::shared_ptr<ChannelSession>> sessions;
  {
    std::lock_guard lock(state.mutex);
    state.stopped = true;
    sessions = state.sessions;
  }
  boost::system::error_code ignored;
  // Closing the acceptor cancels its pending accept. Closing each live HTTP socket fails the reads
  // pending in serveRequests. Entries that no longer lock belong to connections that already
  // ended.
  state.acceptor->close(ignored);
  for (auto& weak : state.httpConnections) {
    if (auto socket = weak.lock()) socket->close(ignored);
  }
  for (auto& session : sessions) session->stop();
}

void installCertificate(ssl::context& context, ChannelServerTransport transport) {
  const auto& certificates = test::TestCertificates::shared();
  // tlsSelfSigned takes the unsigned chain and key, and tls takes the chain signed by the test
  // authority.
  const bool selfSigned = transport == ChannelServerTransport::tlsSelfSigned;
  const std::string& chain = selfSigned ? certificates.selfSignedChain : certificates.serverChain;
  const std::string& key = selfSigned ? certificates.selfSignedKey : certificates.serverKey;
  context.use_certificate_chain(asio::buffer(chain));
  context.use_private_key(asio::buffer(key), ssl::context::pem);
}

// One file per server, so servers of one process (and of parallel test runs) never share it.
std::string writeAuthorityFile() {
  // With the pid and a per-process serial, a process with pid 4242 writes
  // pelk-fake-channel-ca-4242-0.pem, then pelk-fake-channel-ca-4242-1.pem for its second tls
  // server.
  static std::atomic<unsigned> serial{0};
  auto path = std::filesystem::temp_directory_path() / ("pelk-fake-channel-ca-" + std::to_string(::getpid()) + "-" +
                                                        std::to_string(serial++) + ".pem");
  std::ofstream file(path, std::ios::trunc);
  file << test::TestCertificates::shared().authority;
  file.close();
  // Checked after close, so a failure to flush is reported too.
  if (!file) throw std::runtime_error("could not write " + path.string());
  return path.string();
}

}  // namespace

FakeChannelServer::FakeChannelServer(std::uint16_t port, ChannelServerTransport transport)
    : state_(std::make_shared<FakeChannelServerState>()) {
  state_->transport = transport;
  if (transport != ChannelServerTransport::plain) {
    // emplace returns the new context, so the certificate goes straight into the state. Plain mode
    // leaves tls empty, which serve and the URL builders read as no TLS.
    installCertificate(state_->tls.emplace(ssl::context::tls_server), transport);
  }
  // Bound here, before any job can touch it, so a taken port fails the constructor.
  state_->port = listenOnLoopback(state_->acceptor.emplace(core::ioExecutor()), port);
  // Only tls writes an authority file; with tlsSelfSigned and plain, caFilePath stays empty.
  if (transport == ChannelServerTransport::tls) {
    try {
      caFilePath_ = writeAuthorityFile();
    } catch (...) {
      // A throwing constructor runs no destructor, so the already bound acceptor is closed here on
      // the I/O thread before the error propagates.
      runOnIOThreadAndWait([state = state_] {
        boost::system::error_code ignored;
        state->acceptor->close(ignored);
      });
      throw;
    }
  }
  // Spawned last, once every field the accept loop and serve read is set.
  asio::co_spawn(core::ioExecutor(), acceptConnections(state_, &FakeChannelServerState::httpConnections, serve), asio::detached);
}

FakeChannelServer::~FakeChannelServer() {
  // Blocks until stop has run on the I/O thread. Jobs still queued hold the state by shared_ptr
  // and outlive the server.
  runOnIOThreadAndWait([state = state_] { stop(*state); });
  if (!caFilePath_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(caFilePath_, ignored);
  }
}

ChannelServerTransport FakeChannelServer::transport() const { return state_->transport; }

const std::string& FakeChannelServer::caFilePath() const { return caFilePath_; }

std::uint16_t FakeChannelServer::port() const {
  // port is written under the same mutex by the constructor, so it is read under it as well.
  std::lock_guard lock(state_->mutex);
  return state_->port;
}

std::string FakeChannelServer::websocketURL() const {
  const char* scheme = state_->tls ? "wss://" : "ws://";
  return scheme + ("127.0.0.1:" + std::to_string(port())) + websocketPath;
}

std::string FakeChannelServer::httpURL() const {
  const char* scheme = state_->tls ? "https://" : "http://";
  return scheme + ("127.0.0.1:" + std::to_string(port()));
}

void FakeChannelServer::refuseUpgrades(std::optional<unsigned> status) {
  std::lock_guard lock(state_->mutex);
  state_->refusal = status;
}

void FakeChannelServer::setJoinScript(JoinScript script) {
  std::lock_guard lock(state_->mutex);
  state_->joinScript = std::move(script);
}

void FakeChannelServer::setHeartbeatScript(HeartbeatScript script) {
  std::lock_guard lock(state_->mutex);
  state_->heartbeatScript = script;
}

void FakeChannelServer::echoBroadcasts(bool echo) {
  std::lock_guard lock(state_->mutex);
  state_->echoBroadcasts = echo;
}

void FakeChannelServer::setNextBindingId(std::int64_t id) {
  std::lock_guard lock(state_->mutex);
  state_->nextBindingId = id;
}

void FakeChannelServer::setPresenceTracking(bool tracking) {
  std::lock_guard lock(state_->mutex);
  state_->presenceTracking = tracking;
}

void FakeChannelServer::setBroadcastReply(std::optional<ScriptedReply> reply) {
  std::lock_guard lock(state_->mutex);
  state_->broadcastReply = std::move(reply);
}

ChannelFrameLog& FakeChannelServer::frameLog() { return state_->log; }
const ChannelFrameLog& FakeChannelServer::frameLog() const { return state_->log; }

core::Task<std::optional<ChannelMessage>> FakeChannelServer::waitForMessage(ChannelFrameLog::Predicate matches,
                                                                            std::size_t nth,
                                                                            std::chrono::milliseconds guard) const {
  // The lambda holds its own copy of the state pointer, so the wait on the blocking pool survives
  // the server's destruction.
  return core::spawn(core::blockingExecutor(),
                     [state = state_, matches = std::move(matches), nth,
                      guard]() -> core::awaitable<std::optional<ChannelMessage>> {
                       co_return state->log.waitForNth(nth, matches, guard);
                     });
}

core::Task<std::vector<ChannelFrame>> FakeChannelServer::waitForFrames(std::size_t count,
                                                                       std::chrono::milliseconds guard) const {
  return core::spawn(core::blockingExecutor(), [state = state_, count, guard]() -> core::awaitable<std::vector<ChannelFrame>> {
    co_return state->log.waitForCount(count, guard);
  });
}

std::vector<RecordedRequest> FakeChannelServer::upgrades() const {
  std::lock_guard lock(state_->mutex);
  return state_->upgrades;
}

std::vector<RecordedRequest> FakeChannelServer::broadcastRequests() const {
  std::lock_guard lock(state_->mutex);
  return state_->broadcastRequests;
}

std::vector<std::optional<std::string>> FakeChannelServer::accessTokens() const {
  std::lock_guard lock(state_->mutex);
  return state_->accessTokens;
}

std::size_t FakeChannelServer::openConnections() const {
  std::lock_guard lock(state_->mutex);
  return state_->sessions.size();
}

std::vector<ChannelClose> FakeChannelServer::clientCloses() const {
  std::lock_guard lock(state_->mutex);
  return state_->clientCloses;
}

void FakeChannelServer::send(ChannelMessage message) {
  // The message is copied into the job and reaches the sessions open when the job runs, not those
  // open at the call.
  detail::forEachSession(state_, [message = std::move(message)](ChannelSession& session) { session.send(message); });
}

void FakeChannelServer::sendToTopic(std::string topic, std::string event, json payload) {
  detail::forEachSession(state_, [=](ChannelSession& session) { session.sendToTopic(topic, event, payload); });
}

void FakeChannelServer::emitChange(std::string topic, std::string type, std::string table, json record,
                                   json oldRecord) {
  detail::forEachSession(state_, [=](ChannelSession& session) {
    session.emitChange(topic, type, table, record, oldRecord);
  });
}

void FakeChannelServer::publishChange(std::string type, std::string table, json record, json oldRecord) {
  // A temporary sink is enough, because publish copies the change into its job before returning.
  ChannelChangeSink(state_).publish(
      DataChange{std::move(type), std::move(table), std::move(record), std::move(oldRecord)});
}

std::shared_ptr<DataChangeSink> FakeChannelServer::changeSink() const {
  return std::make_shared<ChannelChangeSink>(state_);
}

void FakeChannelServer::emitClose(std::string topic) {
  // ChannelSession::sendLifecycle fills in the refs, so these two differ only in event and
  // payload.
  detail::forEachSession(state_, [=](ChannelSession& session) { session.sendLifecycle(topic, "phx_close", json::object()); });
}

void FakeChannelServer::emitError(std::string topic) {
  detail::forEachSession(state_, [=](ChannelSession& session) {
    session.sendLifecycle(topic, "phx_error", json{{"reason", "the channel crashed"}});
  });
}

void FakeChannelServer::sendPresenceState(std::string topic, json state) {
  // Both presence senders go through sendToTopic, so only connections joined to the topic receive
  // them.
  sendToTopic(std::move(topic), "presence_state", std::move(state));
}

void FakeChannelServer::sendPresenceDiff(std::string topic, json joins, json leaves) {
  sendToTopic(std::move(topic), "presence_diff", json{{"joins", std::move(joins)}, {"leaves", std::move(leaves)}});
}

void FakeChannelServer::releaseHeldJoinAnswers() {
  // Posted like every other sending member, so answers released here follow frames queued earlier
  // by the same thread.
  detail::forEachSession(state_, [](ChannelSession& session) { session.releaseHeldAnswers(); });
}

void FakeChannelServer::sendText(std::string text) {
  detail::forEachSession(state_, [text = std::move(text)](ChannelSession& session) { session.sendText(text); });
}

void FakeChannelServer::sendBinary(std::string bytes) {
  detail::forEachSession(state_, [bytes = std::move(bytes)](ChannelSession& session) { session.sendBinary(bytes); });
}

void FakeChannelServer::closeConnections(std::uint16_t code, std::string reason) {
  detail::forEachSession(state_, [=](ChannelSession& session) { session.close(code, reason); });
}

void FakeChannelServer::dropConnections() {
  detail::forEachSession(state_, [](ChannelSession& session) { session.drop(); });
}

}  // namespace pelk::fakes
