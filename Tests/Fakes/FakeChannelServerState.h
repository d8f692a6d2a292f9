#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Tests/Fakes/ChannelFrameLog.h"
#include "Tests/Fakes/ChannelPresenceRegistry.h"
#include "Tests/Fakes/FakeChannelServer.h"
#include "Tests/Fakes/RecordedRequest.h"
#include "Tests/Fakes/ScriptedReply.h"

namespace pelk::fakes::detail {

class ChannelSession;

// What the fake channel server and its connections share.
//
// Thread-safety: the members under "guarded" are read and written with `mutex` held, from any
// thread; `log` guards itself; `transport` and `tls` are set before the listener starts and only
// read afterwards; the members under "I/O thread" are touched only from jobs on core::ioExecutor().
struct FakeChannelServerState {
  std::mutex mutex;
  // guarded
  std::uint16_t port = 0;
  bool stopped = false;
  std::optional<unsigned> refusal;
  JoinScript joinScript;
  HeartbeatScript heartbeatScript = HeartbeatScript::ok;
  bool echoBroadcasts = false;
  std::optional<ScriptedReply> broadcastReply;
  std::vector<RecordedRequest> upgrades;
  std::vector<RecordedRequest> broadcastRequests;
  std::vector<std::optional<std::string>> accessTokens;
  std::vector<ChannelClose> clientCloses;
  bool presenceTracking = false;
  ChannelPresenceRegistry presences;
  std::uint64_t nextConnectionID = 1;
  std::int64_t nextBindingId = 1;
  std::vector<std::shared_ptr<ChannelSession>> sessions;

  ChannelFrameLog log;

  ChannelServerTransport transport = ChannelServerTransport::plain;
  std::optional<boost::asio::ssl::context> tls;  // present unless `plain`

  // I/O thread
  std::optional<boost::asio::ip::tcp::acceptor> acceptor;
  std::vector<std::weak_ptr<boost::asio::ip::tcp::socket>> httpConnections;
};

// Runs `job` on the I/O thread for each connection open by then; returns at once. Jobs keep the
// order of the calls.
void forEachSession(const std::shared_ptr<FakeChannelServerState>& state, std::function<void(ChannelSession&)> job);
// The same, except that on the I/O thread it runs `job` before returning. A job posted from that
// thread waits in the thread's own queue until the running job ends, so anything the caller does
// on the wire meanwhile (the fake service's HTTP reply to the request that made a change) could
// reach a client first, and the client's next request be handled first.
void forEachSessionNow(const std::shared_ptr<FakeChannelServerState>& state, std::function<void(ChannelSession&)> job);

}  // namespace pelk::fakes::detail
