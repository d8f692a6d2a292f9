#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Core/Task.h"
#include "Tests/Fakes/ChannelFrameLog.h"
#include "Tests/Fakes/ChannelMessage.h"
#include "Tests/Fakes/DataChangeSink.h"
#include "Tests/Fakes/RecordedRequest.h"
#include "Tests/Fakes/ScriptedReply.h"

namespace pelk::fakes {

namespace detail {
struct FakeChannelServerState;
}

// How the server answers "phx_join".
struct JoinScript {
  enum class Kind {
    reply,      // phx_reply {"status":"ok","response":{"postgres_changes":[binding + "id"...]}}
    systemAck,  // no reply; a "system" {"status":"ok",...} message on the topic instead
    error,      // phx_reply {"status":"error","response":{"reason": reason}}
    silent,     // nothing at all (the client's join time-out runs out)
  };
  Kind kind = Kind::reply;
  std::string reason = "join refused";
  // With `reply`: also send the "system" {"status":"ok"} message after the reply, as the service does.
  bool alsoSystem = true;
  // The answer (reply, system message or error) is held back until releaseHeldJoinAnswers(), so
  // a test puts other traffic before it by the order of its own steps, not by a race with a
  // timer. The join counts from its arrival.
  bool held = false;
  // These bindings (each given the next id) are confirmed in place of the requested ones, so the
  // client meets a server that accepted something else.
  std::optional<nlohmann::json> confirmedBindings;
};

// A close frame a client sent: its code and reason.
struct ChannelClose {
  std::uint16_t code = 0;
  std::string reason;
  bool operator==(const ChannelClose&) const = default;
};

// How the server answers "heartbeat" on "phoenix".
enum class HeartbeatScript { ok, error, silent };

// How the server's port speaks: in the clear, or TLS for every connection (websocket and HTTP).
enum class ChannelServerTransport {
  plain,
  // A certificate for "127.0.0.1" signed by the test authority of this run (caFilePath()), so a
  // client trusts it once SSL_CERT_FILE names that file.
  tls,
  // A certificate for "127.0.0.1" that nobody signed: no client that verifies may talk to it.
  tlsSelfSigned,
};

// The channel service on 127.0.0.1, for tests of the realtime client and for trying it by hand.
// ws (or wss, see ChannelServerTransport) and HTTP/1.1 on one port; it serves on the runtime's I/O
// thread (core::ioExecutor()). Certificates come from the test certificates made at run time.
//
// Websocket at "/realtime/v1/websocket[?query]": the upgrade request is recorded (upgrades());
// refuseUpgrades(status) answers it with that HTTP status instead. The "vsn" query item picks the
// wire form of the connection, both ways: none or "1.0.0" the object form of the current client,
// "2.0.0" the array form [join_ref, ref, topic, event, payload] of the older one; any other gets
// 400. Each frame a client sends goes into frameLog() once handled (its records taken, its
// answers queued) and before any answer is written:
//   "heartbeat" on "phoenix"  phx_reply with the same ref, {"status":"ok","response":{}} (see
//                             HeartbeatScript)
//   "phx_join"                every binding of payload.config.postgres_changes gets the next id of
//                             a per-server counter (from 1); see JoinScript. The join is
//                             remembered per connection and topic.
//   "phx_leave"               phx_reply ok, then "phx_close" (ref and join_ref = the join's ref);
//                             the join is forgotten (older clients match a close on its ref)
//   "access_token"            recorded only (accessTokens())
//   "broadcast"               echoed back on the topic when echoBroadcasts(true); a phx_reply ok
//                             when the join asked for acknowledgements
//   "presence"                phx_reply ok (see setPresenceTracking)
// Frames that do not decode are logged (without a message) and otherwise ignored. A close frame
// a client sends is recorded (clientCloses()) before its connection leaves openConnections().
//
// HTTP routes on the same port:
//   POST /realtime/v1/api/broadcast, /api/broadcast   recorded (broadcastRequests()); 202, or
//                                                     the reply set with setBroadcastReply
//   /__fake/...                                       control routes for the standalone program,
//                                                     listed in FakeChannelControlRoutes.h
//
// Thread-safety: every member may be called from any thread. Sending members queue their frames
// on the I/O thread in call order and return at once; they reach every open connection (sendTo*
// only the connections joined to the topic). Destroying the server closes the listener and every
// connection.
class FakeChannelServer {
 public:
  // Listens on 127.0.0.1:port at once; 0 picks a free port. Throws std::system_error when the
  // port cannot be bound. With `tls`, writes the test authority's certificate to a file of its
  // own (caFilePath()), removed with the server.
  explicit FakeChannelServer(std::uint16_t port = 0, ChannelServerTransport transport = ChannelServerTransport::plain);
  ~FakeChannelServer();
  FakeChannelServer(const FakeChannelServer&) = delete;
  FakeChannelServer& operator=(const FakeChannelServer&) = delete;

  std::uint16_t port() const;
  ChannelServerTransport transport() const;
  std::string websocketURL() const;  // "ws://127.0.0.1:<port>/realtime/v1/websocket" (wss with TLS)
  std::string httpURL() const;       // "http://127.0.0.1:<port>" (https with TLS)
  // The PEM file of the authority that signed the `tls` certificate, for SSL_CERT_FILE; empty
  // in the other modes.
  const std::string& caFilePath() const;

  // Scripts.
  void refuseUpgrades(std::optional<unsigned> status);  // absent: accept again
  void setJoinScript(JoinScript script);
  void setHeartbeatScript(HeartbeatScript script);
  void echoBroadcasts(bool echo);
  // The id the next confirmed binding gets (1 at start), so a restarted server can be told apart.
  void setNextBindingId(std::int64_t id);
  void setBroadcastReply(std::optional<ScriptedReply> reply);  // absent: 202
  // With tracking on (off at start), the server keeps who is present on each topic: a joined
  // connection's "presence" track (or untrack) sends "presence_diff" to every connection joined
  // to the topic, as do its leave and its end; each join is answered with "presence_state" after
  // its reply and system message. The key is the join's config.presence.key, or one the server
  // makes up for the connection when that is empty; each meta gets a "phx_ref" of its own.
  void setPresenceTracking(bool tracking);

  // What clients sent.
  ChannelFrameLog& frameLog();
  const ChannelFrameLog& frameLog() const;
  // For tests that run on the main executor: the waits of frameLog(), blocking a thread of the
  // blocking pool instead of the caller's, so the client under test keeps running meanwhile. They
  // hold the server's state, so the server may be destroyed while one runs.
  core::Task<std::optional<ChannelMessage>> waitForMessage(ChannelFrameLog::Predicate matches, std::size_t nth = 0,
                                                           std::chrono::milliseconds guard = ChannelFrameLog::defaultGuard) const;
  core::Task<std::vector<ChannelFrame>> waitForFrames(std::size_t count,
                                                      std::chrono::milliseconds guard = ChannelFrameLog::defaultGuard) const;
  std::vector<RecordedRequest> upgrades() const;
  std::vector<RecordedRequest> broadcastRequests() const;
  std::vector<std::optional<std::string>> accessTokens() const;  // null tokens as absent
  std::size_t openConnections() const;
  std::vector<ChannelClose> clientCloses() const;

  // Server events. The topic's join_ref is filled in for connections joined to it.
  void send(ChannelMessage message);  // as given, to every connection
  void sendToTopic(std::string topic, std::string event, nlohmann::json payload);
  // "postgres_changes" to each connection joined to the topic whose bindings match (schema
  // "public", the table, and the event or "*"), with the ids of exactly those bindings; nothing to
  // connections with no match.
  void emitChange(std::string topic, std::string type, std::string table, nlohmann::json record,
                  nlohmann::json oldRecord = nlohmann::json::object());
  // emitChange to every topic that any connection has joined, as the service does with a row
  // change of the database: each joined topic whose bindings match gets it.
  void publishChange(std::string type, std::string table, nlohmann::json record,
                     nlohmann::json oldRecord = nlohmann::json::object());
  // A sink that publishes each change it is given here (publishChange), for
  // FakeService::setChangeSink. Given a change on the I/O thread, it queues the frames before it
  // returns, so the fake service's reply to the request that made the change never overtakes
  // them. It holds the server's state, not the server: once the server is destroyed its changes
  // reach nobody.
  std::shared_ptr<DataChangeSink> changeSink() const;
  // "phx_close" {} and "phx_error" {"reason"} with ref and join_ref both the join's ref, as the
  // service sends them, so that older clients take them for the current join.
  void emitClose(std::string topic);
  void emitError(std::string topic);
  // "presence_state" (key to {"metas": [...]}) and "presence_diff" {"joins", "leaves"} to each
  // connection joined to the topic.
  void sendPresenceState(std::string topic, nlohmann::json state);
  void sendPresenceDiff(std::string topic, nlohmann::json joins, nlohmann::json leaves);
  // Sends the answers that JoinScript::held kept back so far, each connection's in the order of
  // its joins.
  void releaseHeldJoinAnswers();

  // Faults, to every connection.
  void sendText(std::string text);
  void sendBinary(std::string bytes);
  void closeConnections(std::uint16_t code, std::string reason = {});
  void dropConnections();  // TCP reset, no close frame

 private:
  std::shared_ptr<detail::FakeChannelServerState> state_;
  std::string caFilePath_;
};

}  // namespace pelk::fakes
