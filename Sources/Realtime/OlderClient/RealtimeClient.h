#pragma once

#include <boost/asio/strand.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "Platform/Core/Asio.h"
#include "Platform/Core/Duration.h"
#include "Platform/Core/URLResponse.h"
#include "Sources/Helpers/AnyJSON.h"
#include "Sources/Helpers/HTTPClientType.h"
#include "Sources/Realtime/OlderClient/ChannelTransport.h"
#include "Sources/Realtime/OlderClient/ClientChannel.h"
#include "Sources/Realtime/OlderClient/CloseCode.h"
#include "Sources/Realtime/OlderClient/CloseStatus.h"
#include "Sources/Realtime/OlderClient/Defaults.h"
#include "Sources/Realtime/OlderClient/HeartbeatTimer.h"
#include "Sources/Realtime/OlderClient/RealtimeChannelOptions.h"
#include "Sources/Realtime/OlderClient/RealtimeMessage.h"
#include "Sources/Realtime/OlderClient/StateChangeCallbacks.h"
#include "Sources/Realtime/OlderClient/TimeoutTimer.h"
#include "Sources/Realtime/OlderClient/TimerQueue.h"

namespace pelk::realtime::older {

class RealtimeChannel;

// The older channel socket client: one websocket connection, made anew by the transport factory
// for every connect, shared by the channels registered on it. It reconnects with a stepped
// back-off after a close nobody asked for, watches the connection with a heartbeat (a beat left
// unanswered for one interval closes the connection and reconnects), buffers frames pushed while
// the socket is down and routes every received frame to the channels of its topic.
//
// Thread-safety: the client's state lives on one strand of its own (executor()). Transport
// events, the heartbeat and reconnect timers run there; the public operations (connect,
// disconnect, push, the channel registry, setAuth) may be called from any thread and post
// themselves to the strand when called elsewhere. The state readers (isConnected, closeStatus,
// channels and the like) are for the strand alone: channels and callbacks run there. makeRef,
// the callback lists and the settings may be used from any thread.
//
// Lifetime: made shared (make()). Timers, transport events and posted calls hold the client
// weakly; once it is gone they do nothing, and destroying it calls off the pending reconnect and
// heartbeat and lets go of the connection.
//
// Time-outs: a heartbeat every heartbeatInterval() seconds (30) with no reply closes the
// connection; reconnect delays follow reconnectAfter() (Defaults::reconnectSteppedBackOff). All
// sleep on the shared clock.
class RealtimeClient : public std::enable_shared_from_this<RealtimeClient> {
 public:
  using Headers = ChannelTransport::Headers;
  using Params = std::function<std::optional<helpers::JSONObject>()>;
  // Makes the connection for one connect; it posts its events to `events` (the client's strand).
  using TransportFactory =
      std::function<std::shared_ptr<ChannelTransport>(const std::string& url, core::asio::any_io_executor events)>;
  using Logger = std::function<void(const std::string&)>;
  using Encode = std::function<std::string(const helpers::AnyJSON&)>;
  using Decode = std::function<std::optional<helpers::AnyJSON>(std::string_view)>;
  using BackOff = std::function<double(int)>;
  using Completion = std::function<void()>;
  using Strand = core::asio::strand<core::asio::any_io_executor>;

  // A frame held while the socket is down: the ref it was pushed with (to withdraw it by) and
  // the action that sends it.
  struct BufferedFrame {
    std::optional<std::string> ref;
    std::function<void()> callback;
  };

  // With a fixed parameter object and the URL-session transport.
  static std::shared_ptr<RealtimeClient> make(std::string endPoint, Headers headers = {},
                                              std::optional<helpers::JSONObject> params = std::nullopt,
                                              std::string vsn = std::string(Defaults::vsn));
  // With a parameter function, evaluated at every connect, and the URL-session transport.
  static std::shared_ptr<RealtimeClient> make(std::string endPoint, Headers headers, Params paramsClosure,
                                              std::string vsn = std::string(Defaults::vsn));
  static std::shared_ptr<RealtimeClient> make(std::string endPoint, Headers headers, TransportFactory transport,
                                              Params paramsClosure, std::string vsn = std::string(Defaults::vsn));
  ~RealtimeClient();
  RealtimeClient(const RealtimeClient&) = delete;
  RealtimeClient& operator=(const RealtimeClient&) = delete;

  // "realtime-pelk/" and the library version, sent as "X-Client-Info" unless the caller set it.
  static const std::string& clientInfo();
  // "PelkChannelClient: ", the start of every log line.
  static const std::string& logTag();
  // The URL opened for `endPoint`: "/websocket" added to the path unless it holds it, the query
  // replaced by "vsn" and then the parameters in their order. None for an endpoint that is no
  // absolute URL, or parameters that make it none.
  static std::optional<std::string> buildEndpointURL(std::string_view endPoint, const std::optional<helpers::JSONObject>& params,
                                      std::string_view vsn);
  // The token in the parameters: the last word of "Authorization", else "apikey".
  static std::optional<std::string> tokenFrom(const std::optional<helpers::JSONObject>& params);

  // Fixed at construction; any thread.
  const std::string& endPoint() const noexcept { return endPoint_; }
  const std::string& vsn() const noexcept { return vsn_; }
  const Headers& headers() const noexcept { return headers_; }
  std::optional<helpers::JSONObject> params() const;
  // The client's strand, where channels run and keep their state, and its timers' queue on it.
  core::asio::any_io_executor executor() const { return strand_; }
  const Strand& strand() const noexcept { return strand_; }
  const std::shared_ptr<TimerQueue>& timerQueue() const noexcept { return timerQueue_; }
  // The HTTP client channels send their REST broadcasts with: the shared URL session's fetch, no
  // interceptors. Any thread.
  const std::shared_ptr<helpers::HTTPClientType>& http() const noexcept { return http_; }

  // Settings: any thread; a change is seen by what runs on the strand afterwards.
  double timeout() const;
  void setTimeout(double seconds);
  double heartbeatInterval() const;
  void setHeartbeatInterval(double seconds);
  core::Duration heartbeatLeeway() const;
  void setHeartbeatLeeway(core::Duration leeway);
  bool skipHeartbeat() const;
  void setSkipHeartbeat(bool skip);
  BackOff reconnectAfter() const;
  void setReconnectAfter(BackOff backOff);
  BackOff rejoinAfter() const;
  void setRejoinAfter(BackOff backOff);
  void setLogger(Logger logger);
  void setEncode(Encode encode);
  void setDecode(Decode decode);

  // State, read on the strand.
  const std::string& endPointUrl() const noexcept { return endPointUrl_; }
  std::string websocketScheme() const;
  bool isConnected() const;
  ChannelTransportReadyState connectionState() const;
  CloseStatus closeStatus() const noexcept { return closeStatus_; }
  const std::shared_ptr<ChannelTransport>& connection() const noexcept { return connection_; }
  const std::optional<std::string>& accessToken() const noexcept { return accessToken_; }
  const std::optional<std::string>& pendingHeartbeatRef() const noexcept { return pendingHeartbeatRef_; }
  bool heartbeatRunning() const { return heartbeatTimer_ && heartbeatTimer_->isRunning(); }
  const std::vector<BufferedFrame>& sendBuffer() const noexcept { return sendBuffer_; }
  const std::vector<std::shared_ptr<ClientChannel>>& channels() const noexcept { return channels_; }
  // Reconnect attempts since the last connection proved alive (its first heartbeat answered).
  int reconnectTries() const noexcept { return reconnectAttempts_; }

  // Connection life; any thread. An endpoint that is no URL is a programming error: connect
  // reports it as an issue ("Malformed URL: " and the endpoint) and opens nothing.
  void connect();
  // A close the caller asks for: no reconnect follows, and the connection's own close event is
  // not seen.
  void disconnect(CloseCode code = CloseCode::normal, std::optional<std::string> reason = std::nullopt,
                  Completion completion = nullptr);

  // References: the counter plus one as decimal text, "1" first; never reset. Any thread.
  std::string makeRef();

  // Sends [joinRef, ref, topic, event, payload] now, or holds it until the next open. Any thread.
  void push(std::string topic, std::string event, helpers::JSONObject payload,
            std::optional<std::string> ref = std::nullopt, std::optional<std::string> joinRef = std::nullopt);
  // Withdraws the held frames pushed with `ref`. Any thread.
  void removeFromSendBuffer(std::string ref);

  // A new channel of topic "realtime:" + `name`, joined with the options' parameters, registered
  // here. Any thread. A second channel of the same name is another channel: when it joins, the
  // first one, if joined or joining, leaves.
  std::shared_ptr<RealtimeChannel> channel(const std::string& name, const RealtimeChannelOptions& options = {});

  // The channel registry; any thread.
  void addChannel(std::shared_ptr<ClientChannel> channel);
  // Unsubscribes the channel, drops its callbacks and the channel itself (by identity: channels
  // that never joined share an absent join ref, and must not go with it), and disconnects once no
  // channel is left.
  void removeChannel(std::shared_ptr<ClientChannel> channel);
  void removeAllChannels();
  // Makes the first joined or joining channel of `topic` leave (a newer one is about to join):
  // `joining`, the channel about to join, is none of them.
  void leaveOpenTopic(std::string topic, const ClientChannel* joining = nullptr);
  // Stores the token and hands it to every channel.
  void setAuth(std::optional<std::string> token);

  // Callbacks: any thread; each returns its ref (a makeRef value). They run on the strand.
  // A callback may take the list's input or nothing; the owner forms hold `owner` weakly and
  // pass it first, and are skipped once it is gone.
  template <class F>
  std::string addOpenCallback(F callback) {
    return add(callbacks_.open, std::move(callback));
  }
  template <class Owner, class F>
  std::string addOpenCallback(const std::shared_ptr<Owner>& owner, F callback) {
    return add(callbacks_.open, owner, std::move(callback));
  }
  template <class F>
  std::string addCloseCallback(F callback) {
    return add(callbacks_.close, std::move(callback));
  }
  template <class Owner, class F>
  std::string addCloseCallback(const std::shared_ptr<Owner>& owner, F callback) {
    return add(callbacks_.close, owner, std::move(callback));
  }
  template <class F>
  std::string addErrorCallback(F callback) {
    return add(callbacks_.error, std::move(callback));
  }
  template <class Owner, class F>
  std::string addErrorCallback(const std::shared_ptr<Owner>& owner, F callback) {
    return add(callbacks_.error, owner, std::move(callback));
  }
  template <class F>
  std::string addMessageCallback(F callback) {
    return add(callbacks_.message, std::move(callback));
  }
  template <class Owner, class F>
  std::string addMessageCallback(const std::shared_ptr<Owner>& owner, F callback) {
    return add(callbacks_.message, owner, std::move(callback));
  }
  void removeAllCallbacks();
  void removeCallbacks(const std::vector<std::string>& refs);

  // One log line: the items' texts joined by ", " after logTag(), to the logger if one is set.
  template <class... Items>
  void logItems(const Items&... items) const {
    Logger logger = loggerCopy();
    if (!logger) return;
    std::string line = logTag();
    bool first = true;
    ((line += (first ? "" : ", "), line += describe(items), first = false), ...);
    logger(line);
  }

  static std::string describe(std::string_view text) { return std::string(text); }
  static std::string describe(const char* text) { return text; }
  static std::string describe(const std::string& text) { return text; }
  static std::string describe(const helpers::AnyJSON& value) { return value.description(); }
  static std::string describe(const helpers::JSONObject& value) { return helpers::AnyJSON(value).description(); }
  static std::string describe(const std::optional<std::string>& value) { return value.value_or("nil"); }
  static std::string describe(const boost::system::error_code& error) { return error.message(); }
  template <class Number>
    requires std::is_arithmetic_v<Number>
  static std::string describe(Number number) {
    return std::to_string(number);
  }
  // A number of seconds as the reconnect log shows it: shortest text, at least one fractional
  // digit ("0.01", "5.0").
  static std::string describeSeconds(double seconds);

 private:
  struct Passkey {};
  struct ConnectionDelegate;
  friend struct ConnectionDelegate;

 public:
  RealtimeClient(Passkey, std::string endPoint, Headers headers, TransportFactory transport, Params paramsClosure,
                 std::string vsn);

 private:
  // Runs `job` on the strand: at once when already there, else posted, holding the client weakly.
  template <class Job>
  void onStrand(Job job) {
    if (strand_.running_in_this_thread()) {
      job(*this);
      return;
    }
    core::asio::post(strand_, [weak = weak_from_this(), job = std::move(job)]() mutable {
      if (auto self = weak.lock()) job(*self);
    });
  }

  template <class Input, class F>
  std::string add(StateChangeCallbacks::List<Input>& list, F callback) {
    StateChangeCallback<Input> entry{makeRef(), {}};
    if constexpr (std::is_invocable_v<F&, const Input&>) {
      entry.callback.setCallback(std::move(callback));
    } else {
      entry.callback.setCallback([callback = std::move(callback)](const Input&) mutable { callback(); });
    }
    return append(list, std::move(entry));
  }
  template <class Input, class Owner, class F>
  std::string add(StateChangeCallbacks::List<Input>& list, const std::shared_ptr<Owner>& owner, F callback) {
    StateChangeCallback<Input> entry{makeRef(), {}};
    if constexpr (std::is_invocable_v<F&, Owner&, const Input&>) {
      entry.callback.delegate(owner, std::move(callback));
    } else {
      entry.callback.delegate(owner, [callback = std::move(callback)](Owner& self, const Input&) mutable { callback(self); });
    }
    return append(list, std::move(entry));
  }
  template <class Input>
  static std::string append(StateChangeCallbacks::List<Input>& list, StateChangeCallback<Input> entry) {
    std::string ref = entry.ref;
    list.withValue([&](auto& entries) { entries.push_back(std::move(entry)); });
    return ref;
  }

  Logger loggerCopy() const;

  // On the strand (RealtimeClientConnection.cpp).
  void connectNow();
  void disconnectNow(CloseCode code, std::optional<std::string> reason, Completion completion);
  void closeTransport(CloseCode code, std::optional<std::string> reason, Completion completion);
  void onOpen(std::optional<core::URLResponse> response);
  void onError(boost::system::error_code error, std::optional<core::URLResponse> response);
  void onClose(int code, std::optional<std::string> reason);
  void notifyChannelsOfError();
  void restartHeartbeat();
  void sendHeartbeat();
  void forceAbnormalClose(std::string reason);
  void stopHeartbeat();

  // On the strand (RealtimeClientMessaging.cpp).
  void pushNow(std::string topic, std::string event, helpers::JSONObject payload, std::optional<std::string> ref,
               std::optional<std::string> joinRef);
  void sendFrame(const std::string& topic, const std::string& event, const helpers::JSONObject& payload,
                 const std::optional<std::string>& ref, const std::optional<std::string>& joinRef);
  void flushSendBuffer();
  void onConnMessage(const std::string& rawMessage);
  void removeChannelNow(const std::shared_ptr<ClientChannel>& channel);
  void leaveOpenTopicNow(const std::string& topic, const ClientChannel* joining);
  void setAuthNow(std::optional<std::string> token);

  const std::string endPoint_;
  const Params paramsClosure_;
  const TransportFactory transport_;
  const std::string vsn_;
  const Headers headers_;
  const Strand strand_;
  const std::shared_ptr<TimerQueue> timerQueue_;
  const std::shared_ptr<helpers::HTTPClientType> http_;

  struct Settings {
    Encode encode = Defaults::encode;
    Decode decode = Defaults::decode;
    double timeout = Defaults::timeoutInterval;
    double heartbeatInterval = Defaults::heartbeatInterval;
    core::Duration heartbeatLeeway = Defaults::heartbeatLeeway;
    BackOff reconnectAfter = Defaults::reconnectSteppedBackOff;
    BackOff rejoinAfter = Defaults::rejoinSteppedBackOff;
    Logger logger;
    bool skipHeartbeat = false;
  };
  mutable std::mutex settingsMutex_;
  Settings settings_;  // guarded by settingsMutex_
  Settings settings() const;

  StateChangeCallbacks callbacks_;
  std::atomic<std::uint64_t> ref_{0};

  // Confined to the strand.
  std::string endPointUrl_;
  std::optional<std::string> accessToken_;
  std::vector<std::shared_ptr<ClientChannel>> channels_;
  std::vector<BufferedFrame> sendBuffer_;
  std::unique_ptr<HeartbeatTimer> heartbeatTimer_;
  std::optional<std::string> pendingHeartbeatRef_;
  std::shared_ptr<TimeoutTimer> reconnectTimer_;
  CloseStatus closeStatus_ = CloseStatus::unknown;
  std::shared_ptr<ChannelTransport> connection_;
  // Counts connections, so that an event of one the client let go of is told apart.
  std::uint64_t connectionGeneration_ = 0;
  // Counted here rather than by the timer: an open alone does not prove a connection alive (a
  // server may accept and drop at once), so the back-off starts over only once a heartbeat is
  // answered, while the open still calls off a pending attempt.
  int reconnectAttempts_ = 0;
  // Reporting a malformed endpoint needs no strand: the endpoint is fixed.
  bool malformedEndpoint_ = false;
  void reportMalformedEndpoint() const;
  void connectionProvedAlive();
};

}  // namespace pelk::realtime::older
