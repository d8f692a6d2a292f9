/*
 * Runs one client connection of the fake channel server. run completes the handshake, registers
 * the session in the shared state, then loops: it reads a frame, decodes text frames, answers them
 * through handle and appends each frame to the log. Answers and server events all pass through
 * send, which fills in join_ref, encodes in the connection's wire format and calls enqueue.
 * enqueue starts at most one drain job at a time, and that job writes the outbox in order. joins_
 * holds, per topic, the join ref, confirmed bindings, broadcast acknowledgement and presence key
 * that later events use. Scripts, presence, the session list and the log are shared through
 * state_, read and changed under its mutex, which is released before anything goes to other
 * sessions.
 */
#include "Tests/Fakes/ChannelSession.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <iterator>
#include <utility>

#include "Platform/Core/GlobalExecutor.h"
#include "Tests/Fakes/FakeChannelServerState.h"

namespace pelk::fakes::detail {

namespace {

namespace asio = core::asio;
namespace websocket = boost::beast::websocket;
using nlohmann::json;

constexpr const char* commitTimestamp = "2024-01-02T03:04:05.678Z";

// Strings compare by their content and other values by their JSON dump, so a filter "id=eq.5"
// matches a row whose id is 5 or "5".
std::string textOf(const json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

// "column=eq.value" against the row; other operators are not understood and never match, so a
// test that relies on one fails visibly rather than receiving every change.
bool filterMatches(const std::string& filter, const json& row) {
  auto equals = filter.find("=eq.");
  if (equals == std::string::npos || !row.is_object()) return false;
  auto column = row.find(filter.substr(0, equals));
  // For "status=eq.open", equals is 6, the column looked up is "status", and the value compared is
  // what follows the four characters of "=eq.", that is "open".
  return column != row.end() && textOf(*column) == filter.substr(equals + 4);
}

// Event and table each match when absent, "*" or equal to the change's; the schema must be
// "public", so a binding without one never matches; a present filter must be a string that matches
// the row.
bool bindingMatches(const json& binding, const std::string& type, const std::string& table, const json& row) {
  auto event = binding.value("event", json());
  if (!event.is_null() && event != "*" && event != type) return false;
  if (binding.value("schema", std::string()) != "public") return false;
  auto boundTable = binding.value("table", json());
  if (!boundTable.is_null() && boundTable != "*" && boundTable != table) return false;
  auto filter = binding.value("filter", json());
  return filter.is_null() || (filter.is_string() && filterMatches(filter.get<std::string>(), row));
}

}  // namespace

ChannelSession::ChannelSession(std::shared_ptr<FakeChannelServerState> state,
                               std::unique_ptr<ChannelTransport> transport, ChannelWireFormat format)
    : state_(std::move(state)), transport_(std::move(transport)), format_(format) {
  std::lock_guard lock(state_->mutex);
  // The ID comes from the shared counter under the mutex, so every session of one server gets a
  // distinct ID, in order of construction.
  id_ = state_->nextConnectionID++;
}

core::awaitable<void> ChannelSession::run(const boost::beast::http::request<boost::beast::http::string_body>& upgrade) {
  // Holding self keeps the session alive for the whole coroutine, including the cleanup after it
  // leaves the session list.
  auto self = shared_from_this();
  co_await transport_->accept(upgrade);
  {
    std::lock_guard lock(state_->mutex);
    // A session that arrives after the server stopped is never registered and none of its frames
    // are read.
    if (state_->stopped) co_return;
    state_->sessions.push_back(self);
  }
  boost::beast::flat_buffer buffer;
  try {
    while (true) {
      const bool text = co_await transport_->read(buffer);
      ChannelFrame frame{boost::beast::buffers_to_string(buffer.data()), std::nullopt};
      // The buffer is emptied after its bytes are copied so the next read starts a fresh message.
      buffer.consume(buffer.size());
      // Only text frames are decoded; a binary frame is logged with its bytes and no message.
      if (text) frame.message = decode(frame.text, format_);
      try {
        if (frame.message) handle(*frame.message);
      } catch (const nlohmann::json::exception&) {
        // A payload of unexpected shape is left unanswered, as a strict server would drop it.
      }
      // Logged once handled, so a test that saw the frame also sees what it recorded. Answers are
      // only queued by now: the writer runs as a later job, so none precedes the log entry.
      state_->log.append(std::move(frame));
    }
  } catch (const boost::system::system_error& error) {
    // Closed by either side, reset, or a protocol error: the connection is over either way.
    if (error.code() == websocket::error::closed) {
      // Only an ending with websocket::error::closed records a close, with the code and reason the
      // transport reports; resets and other failures leave clientCloses unchanged.
      auto reason = transport_->closeReason();
      std::lock_guard lock(state_->mutex);
      state_->clientCloses.push_back(ChannelClose{reason.code, std::string(reason.reason.data(), reason.reason.size())});
    }
  } catch (const std::exception&) {
  }
  // Once ended, enqueue ignores everything, so nothing more is written on this connection.
  ended_ = true;
  outbox_.clear();
  std::vector<std::pair<std::string, json>> left;
  {
    std::lock_guard lock(state_->mutex);
    // Leaving the list and untracking happen under one lock, so the presence diffs reach only the
    // sessions still registered.
    std::erase(state_->sessions, self);
    left = state_->presences.untrackAll(id_);
  }
  // The diffs go out after the lock is released, because broadcastPresenceDiff takes the mutex
  // itself.
  for (const auto& [topic, diff] : left) broadcastPresenceDiff(topic, diff);
}

void ChannelSession::handle(const ChannelMessage& message) {
  // The heartbeat script chooses an ok or error reply; any other script value leaves the heartbeat
  // unanswered.
  if (message.topic == "phoenix" && message.event == "heartbeat") {
    HeartbeatScript script;
    {
      std::lock_guard lock(state_->mutex);
      script = state_->heartbeatScript;
    }
    if (script == HeartbeatScript::ok) reply(message, "ok", json::object());
    if (script == HeartbeatScript::error) reply(message, "error", json::object());
    return;
  }
  if (message.event == "phx_join") {
    handleJoin(message);
    return;
  }
  if (message.event == "phx_leave") {
    // The reply is sent while the join still exists, so send fills in its join_ref; only then is
    // the join dropped, after which sendToTopic and emitChange skip the topic.
    reply(message, "ok", json::object());
    auto join = joins_.find(message.topic);
    std::optional<std::string> joinRef = message.joinRef;
    if (join != joins_.end()) {
      joinRef = join->second.joinRef;
      joins_.erase(join);
    }
    // The close carries the join's reference as its ref too: older clients match it on ref.
    send(ChannelMessage{joinRef, joinRef, message.topic, "phx_close", json::object()});
    std::optional<json> left;
    {
      std::lock_guard lock(state_->mutex);
      // Leaving also untracks the connection's presence on the topic, and every session still
      // joined to it is told.
      left = state_->presences.untrack(message.topic, id_);
    }
    if (left) broadcastPresenceDiff(message.topic, *left);
    return;
  }
  if (message.event == "access_token") {
    auto token = message.payload.value("access_token", json());
    std::lock_guard lock(state_->mutex);
    // A token that is not a string is recorded as absent, so the list still has one entry per
    // access_token message.
    state_->accessTokens.push_back(token.is_string() ? std::optional(token.get<std::string>()) : std::nullopt);
    return;
  }
  if (message.event == "broadcast") {
    bool echo;
    {
      std::lock_guard lock(state_->mutex);
      echo = state_->echoBroadcasts;
    }
    auto join = joins_.find(message.topic);
    // The ack goes out only when the join asked for broadcast acknowledgement and the broadcast
    // carries a ref.
    if (join != joins_.end() && join->second.acknowledgeBroadcasts && message.ref) {
      reply(message, "ok", json::object());
    }
    // The echo sends the payload back to this connection on the same topic, without a ref.
    if (echo) send(ChannelMessage{message.joinRef, std::nullopt, message.topic, "broadcast", message.payload});
    return;
  }
  if (message.event == "presence") handlePresence(message);
}

void ChannelSession::handlePresence(const ChannelMessage& message) {
  // Any presence message with a ref gets an ok, even on a topic that is not joined or with
  // tracking off; the checks below only decide whether anything is tracked.
  if (message.ref) reply(message, "ok", json::object());
  auto join = joins_.find(message.topic);
  if (join == joins_.end()) return;
  const std::string event = message.payload.value("event", std::string());
  std::optional<json> diff;
  {
    std::lock_guard lock(state_->mutex);
    // With presence tracking off, nothing is tracked or untracked and no diff is sent.
    if (!state_->presenceTracking) return;
    if (event == "track") {
      // The meta is the inner "payload" object, and the key is the one chosen when the topic was
      // joined.
      diff = state_->presences.track(message.topic, id_, join->second.presenceKey,
                                     message.payload.value("payload", json::object()));
    } else if (event == "untrack") {
      diff = state_->presences.untrack(message.topic, id_);
    }
  }
  if (diff) broadcastPresenceDiff(message.topic, *diff);
}

void ChannelSession::broadcastPresenceDiff(const std::string& topic, const json& diff) {
  std::vector<std::shared_ptr<ChannelSession>> sessions;
  {
    std::lock_guard lock(state_->mutex);
    // The session list is copied under the lock and sent to afterwards; sessions not joined to the
    // topic drop the diff in sendToTopic.
    sessions = state_->sessions;
  }
  for (auto& session : sessions) session->sendToTopic(topic, "presence_diff", diff);
}

void ChannelSession::handleJoin(const ChannelMessage& message) {
  JoinScript script;
  json bindings = json::array();
  const json& config = message.payload.value("config", json::object());
  json presenceState;
  bool tracking;
  {
    std::lock_guard lock(state_->mutex);
    script = state_->joinScript;
    tracking = state_->presenceTracking;
    // The presence state is read before this join, so the presence_state sent below does not
    // include this connection.
    presenceState = state_->presences.state(message.topic);
    // A silent script sends nothing and records no join, so the topic stays unjoined and no
    // binding ids are used up.
    if (script.kind == JoinScript::Kind::silent) return;
    auto requested = config.is_object() ? config.value("postgres_changes", json::array()) : json::array();
    // Bindings set by the script replace what the client asked for; each object binding gets the
    // next server-wide id, and non-objects are skipped.
    if (script.confirmedBindings) requested = *script.confirmedBindings;
    if (requested.is_array()) {
      for (auto binding : requested) {
        if (!binding.is_object()) continue;
        binding["id"] = state_->nextBindingId++;
        bindings.push_back(std::move(binding));
      }
    }
  }
  std::vector<ChannelMessage> answers;
  if (script.kind == JoinScript::Kind::error) {
    // An error answer records no join, so the topic stays unjoined for this session.
    answers.push_back(replyTo(message, "error", json{{"reason", script.reason}}));
  } else {
    bool acknowledge = config.is_object() && config.value("broadcast", json::object()).value("ack", false);
    // The join ref is the message's join_ref, else its ref, else an empty string.
    std::string joinRef = message.joinRef.value_or(message.ref.value_or(""));
    std::string presenceKey = "connection-" + std::to_string(id_);
    if (config.is_object()) {
      auto key = config.value("presence", json::object()).value("key", json());
      // An empty or non-string key keeps the "connection-<id>" key made from this session's ID.
      if (key.is_string() && !key.get<std::string>().empty()) presenceKey = key.get<std::string>();
    }
    joins_[message.topic] = Join{joinRef, bindings, acknowledge, presenceKey};
    // The phx_reply with the confirmed bindings is sent only for the reply kind; systemAck sends
    // the system event alone, and alsoSystem adds it to any other non-error kind.
    if (script.kind == JoinScript::Kind::reply) answers.push_back(replyTo(message, "ok", json{{"postgres_changes", bindings}}));
    if (script.kind == JoinScript::Kind::systemAck || script.alsoSystem) {
      // The channel is the topic after its first colon, so "room:lobby" gives "lobby"; a topic
      // without a colon is taken whole, since npos + 1 wraps to 0.
      std::string channel = message.topic.substr(std::min(message.topic.find(':') + 1, message.topic.size()));
      json payload = {{"status", "ok"},
                      {"message", "Subscribed to PostgreSQL"},
                      {"extension", "postgres_changes"},
                      {"channel", channel}};
      answers.push_back(ChannelMessage{joinRef, std::nullopt, message.topic, "system", std::move(payload)});
    }
    if (tracking) {
      answers.push_back(ChannelMessage{joinRef, std::nullopt, message.topic, "presence_state", std::move(presenceState)});
    }
  }
  // Held answers wait in held_ until releaseHeldAnswers, but the join is already recorded, so the
  // topic's events reach the client meanwhile.
  if (script.held) {
    held_.insert(held_.end(), std::make_move_iterator(answers.begin()), std::make_move_iterator(answers.end()));
    return;
  }
  for (auto& answer : answers) send(std::move(answer));
}

void ChannelSession::releaseHeldAnswers() {
  // held_ is emptied before anything is sent, so the answers are sent once even if more are held
  // during the sends.
  auto answers = std::exchange(held_, {});
  for (auto& answer : answers) send(std::move(answer));
}

ChannelMessage ChannelSession::replyTo(const ChannelMessage& to, const std::string& status, json response) {
  json payload = {{"status", status}, {"response", std::move(response)}};
  return ChannelMessage{to.joinRef, to.ref, to.topic, "phx_reply", std::move(payload)};
}

void ChannelSession::reply(const ChannelMessage& to, const std::string& status, json response) {
  send(replyTo(to, status, std::move(response)));
}

void ChannelSession::send(ChannelMessage message) {
  // Only a missing join_ref is filled, so replies keep the one the client sent.
  if (!message.joinRef) {
    auto join = joins_.find(message.topic);
    if (join != joins_.end()) message.joinRef = join->second.joinRef;
  }
  enqueue({Outgoing::Kind::text, encode(message, format_)});
}

void ChannelSession::sendToTopic(const std::string& topic, const std::string& event, json payload) {
  // Topics this connection has not joined are skipped, so topic-wide events reach only the
  // sessions that joined.
  if (!joins_.contains(topic)) return;
  send(ChannelMessage{std::nullopt, std::nullopt, topic, event, std::move(payload)});
}

void ChannelSession::sendLifecycle(const std::string& topic, const std::string& event, json payload) {
  auto join = joins_.find(topic);
  if (join == joins_.end()) return;
  send(ChannelMessage{join->second.joinRef, join->second.joinRef, topic, event, std::move(payload)});
}

void ChannelSession::emitChange(const std::string& topic, const std::string& type, const std::string& table,
                                const json& record, const json& oldRecord) {
  auto join = joins_.find(topic);
  if (join == joins_.end()) return;
  // Filters test the old row for a DELETE and the new row for any other type.
  const json& row = type == "DELETE" ? oldRecord : record;
  json ids = json::array();
  for (const auto& binding : join->second.bindings) {
    if (bindingMatches(binding, type, table, row)) ids.push_back(binding["id"]);
  }
  // No matching binding means no event; otherwise a single event lists the ids of all matching
  // bindings.
  if (ids.empty()) return;
  // The column list is the same single uuid "id" column whatever the table.
  json data = {{"type", type},
               {"schema", "public"},
               {"table", table},
               {"commit_timestamp", commitTimestamp},
               {"columns", json::array({{{"name", "id"}, {"type", "uuid"}}})},
               {"record", record},
               {"old_record", oldRecord}};
  send(ChannelMessage{std::nullopt, std::nullopt, topic, "postgres_changes", {{"ids", ids}, {"data", data}}});
}

void ChannelSession::publishChange(const std::string& type, const std::string& table, const json& record,
                                   const json& oldRecord) {
  for (const auto& [topic, join] : joins_) emitChange(topic, type, table, record, oldRecord);
}

void ChannelSession::sendText(std::string text) { enqueue({Outgoing::Kind::text, std::move(text)}); }
void ChannelSession::sendBinary(std::string bytes) { enqueue({Outgoing::Kind::binary, std::move(bytes)}); }
void ChannelSession::close(std::uint16_t code, std::string reason) {
  // The close code travels with the item and the reason goes in its data.
  enqueue({Outgoing::Kind::close, std::move(reason), code});
  ended_ = true;  // nothing may follow the close frame
}

void ChannelSession::drop() {
  boost::system::error_code ignored;
  auto& socket = transport_->socket();
  // Linger 0 makes close() send RST: the client sees a reset, not an orderly end.
  socket.set_option(asio::socket_base::linger(true, 0), ignored);
  socket.close(ignored);
  // Queued frames are discarded, and ended_ makes later enqueue calls do nothing.
  outbox_.clear();
  ended_ = true;
}

void ChannelSession::stop() {
  boost::system::error_code ignored;
  // Closing the socket without a close frame makes the pending read fail, which ends run's loop
  // and its cleanup.
  transport_->socket().close(ignored);
  outbox_.clear();
  ended_ = true;
}

void ChannelSession::enqueue(Outgoing item) {
  // While a drain job runs it picks up newly queued items itself, so only one job writes at a
  // time.
  if (ended_) return;
  outbox_.push_back(std::move(item));
  if (writing_) return;
  writing_ = true;
  // The job holds a shared_ptr to the session, so the session stays alive until the outbox is
  // written.
  asio::co_spawn(core::ioExecutor(), drain(shared_from_this()), asio::detached);
}

core::awaitable<void> ChannelSession::drain([[maybe_unused]] std::shared_ptr<ChannelSession> self) {
  try {
    while (!outbox_.empty()) {
      Outgoing item = std::move(outbox_.front());
      outbox_.pop_front();
      // A close item discards everything queued behind it and ends the job once the close
      // handshake is done.
      if (item.kind == Outgoing::Kind::close) {
        websocket::close_reason reason(static_cast<websocket::close_code>(item.code), item.data);
        outbox_.clear();
        co_await transport_->close(reason);
        break;
      }
      co_await transport_->write(item.data, item.kind == Outgoing::Kind::text);
    }
  } catch (const std::exception&) {
    // A failed write or close drops the rest of the queue; writing_ is reset below so a later
    // enqueue can start a new job.
    outbox_.clear();
  }
  writing_ = false;
}

}  // namespace pelk::fakes::detail
