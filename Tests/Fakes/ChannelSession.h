#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Core/Asio.h"
#include "Tests/Fakes/ChannelCodec.h"
#include "Tests/Fakes/ChannelMessage.h"
#include "Tests/Fakes/ChannelTransport.h"

namespace pelk::fakes::detail {

struct FakeChannelServerState;

// One client connection of the fake channel server: reads its frames, logs them and answers them
// by the server's scripts; queues whatever the server sends so that writes never overlap.
//
// Thread-safety: none; every member is called on the I/O thread (core::ioExecutor()).
class ChannelSession : public std::enable_shared_from_this<ChannelSession> {
 public:
  ChannelSession(std::shared_ptr<FakeChannelServerState> state, std::unique_ptr<ChannelTransport> transport,
                 ChannelWireFormat format);

  // Completes the handshake of the upgrade request already read, joins the server's list of
  // sessions, and reads until the connection ends; then leaves the list. Throws when the
  // handshake fails. `upgrade` must outlive the call (the caller awaits it).
  core::awaitable<void> run(const boost::beast::http::request<boost::beast::http::string_body>& upgrade);

  // Fills in the topic's join_ref when the message has none and the topic is joined.
  void send(ChannelMessage message);
  void sendToTopic(const std::string& topic, const std::string& event, nlohmann::json payload);
  // A lifecycle event ("phx_close", "phx_error") of the topic's join: ref and join_ref are both
  // the join's ref. Nothing when the topic is not joined.
  void sendLifecycle(const std::string& topic, const std::string& event, nlohmann::json payload);
  // Nothing when no binding of the topic's join matches.
  void emitChange(const std::string& topic, const std::string& type, const std::string& table,
                  const nlohmann::json& record, const nlohmann::json& oldRecord);
  // emitChange for every topic this connection has joined.
  void publishChange(const std::string& type, const std::string& table, const nlohmann::json& record,
                     const nlohmann::json& oldRecord);
  // Sends the join answers held back so far (JoinScript::held), in the order they were made.
  void releaseHeldAnswers();
  void sendText(std::string text);
  void sendBinary(std::string bytes);
  void close(std::uint16_t code, std::string reason);
  void drop();  // TCP reset
  void stop();  // closes the socket without a close frame, for the server's end

 private:
  struct Join {
    std::string joinRef;
    nlohmann::json bindings;  // as confirmed, each with its "id"
    bool acknowledgeBroadcasts = false;
    std::string presenceKey;  // the join's, or one the server made up for the connection
  };
  struct Outgoing {
    enum class Kind { text, binary, close } kind;
    std::string data;
    std::uint16_t code = 0;
  };

  void handle(const ChannelMessage& message);
  void handleJoin(const ChannelMessage& message);
  void handlePresence(const ChannelMessage& message);
  // To every connection joined to the topic, this one included.
  void broadcastPresenceDiff(const std::string& topic, const nlohmann::json& diff);
  void reply(const ChannelMessage& to, const std::string& status, nlohmann::json response);
  static ChannelMessage replyTo(const ChannelMessage& to, const std::string& status, nlohmann::json response);
  void enqueue(Outgoing item);
  // `self` is held by the frame from its creation: the job starts later, and the connection may
  // have ended and released the session by then.
  core::awaitable<void> drain(std::shared_ptr<ChannelSession> self);

  std::shared_ptr<FakeChannelServerState> state_;
  const std::unique_ptr<ChannelTransport> transport_;
  ChannelWireFormat format_;
  std::uint64_t id_;
  std::map<std::string, Join> joins_;
  std::deque<Outgoing> outbox_;
  std::vector<ChannelMessage> held_;
  bool writing_ = false;
  bool ended_ = false;
};

}  // namespace pelk::fakes::detail
