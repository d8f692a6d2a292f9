#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Core/Asio.h"
#include "Sources/ConcurrencyExtras/LockIsolated.h"
#include "Sources/Helpers/AnyJSON.h"
#include "Sources/Realtime/OlderClient/Binding.h"
#include "Sources/Realtime/OlderClient/ChannelEvent.h"
#include "Sources/Realtime/OlderClient/ChannelFilter.h"
#include "Sources/Realtime/OlderClient/ChannelResponse.h"
#include "Sources/Realtime/OlderClient/ClientChannel.h"
#include "Sources/Realtime/OlderClient/Presence.h"
#include "Sources/Realtime/OlderClient/PresenceChannel.h"
#include "Sources/Realtime/OlderClient/Push.h"
#include "Sources/Realtime/OlderClient/RealtimeClient.h"
#include "Sources/Realtime/OlderClient/RealtimeListenTypes.h"
#include "Sources/Realtime/OlderClient/RealtimeSubscribeStates.h"
#include "Sources/Realtime/OlderClient/TimeoutTimer.h"
#include "Sources/Realtime/RealtimeError.h"

namespace pelk::realtime::older {

// One topic of the older socket client: joined on the server by subscribe(), rejoined after
// errors on the client's rejoin steps (only while the socket is connected, and once when it
// reopens), left by unsubscribe(), and a table of listeners that every message of the topic is
// dispatched to. Its pushes wait in a buffer until the join is confirmed.
//
// Thread-safety: the channel lives on its client's strand (RealtimeClient::executor()), where the
// client delivers its frames and the channel's timers fire. The operations that change it
// (subscribe, unsubscribe, rejoin, push, setParams, trigger) may be called from any thread:
// elsewhere they post themselves to the strand, in call order, holding the channel weakly. The
// listener table has its own lock, so on/off work from any thread at once. The state readers are
// for the strand alone. send, track and untrack may be awaited from any task.
//
// Lifetime: made shared, by the client (RealtimeClient::channel) or make(). The client holds it
// until it is removed; the channel holds the client weakly, and its timers, hooks and client
// callbacks hold the channel weakly, so they do nothing once it is gone. Destroying it calls off
// its rejoin and its pushes' time-outs.
//
// Time-outs: pushes wait timeout() seconds (the client's) for their replies; rejoins follow the
// client's rejoinAfter() steps; all sleep on the shared clock.
class RealtimeChannel final : public ClientChannel,
                              public PresenceChannel,
                              public std::enable_shared_from_this<RealtimeChannel> {
 public:
  using SubscribeCallback = std::function<void(RealtimeSubscribeStates, std::optional<RealtimeError>)>;
  using Callback = std::function<void(const RealtimeMessage&)>;
  using FilterMap = std::map<std::string, std::string>;
  using Bindings = std::map<std::string, std::vector<Binding>>;
  using OnMessage = std::function<RealtimeMessage(const RealtimeMessage&)>;

  // `socket` must not be null: the channel runs on its strand and timer queue.
  static std::shared_ptr<RealtimeChannel> make(std::string topic, helpers::JSONObject params,
                                               const std::shared_ptr<RealtimeClient>& socket);
  ~RealtimeChannel() override;
  RealtimeChannel(const RealtimeChannel&) = delete;
  RealtimeChannel& operator=(const RealtimeChannel&) = delete;

  // ClientChannel.
  const std::string& topic() const override { return topic_; }
  ChannelState state() const override { return state_; }
  // The join push's current ref: none until it has been sent.
  std::optional<std::string> joinRef() const override;
  // PresenceChannel: `callback` hears every message of `event`.
  void addPresenceListener(const std::string& event, Delegated<RealtimeMessage> callback) override;
  bool joinedOnce() const override { return joinedOnce_; }
  std::vector<std::string> stateChangeRefs() const override { return stateChangeRefs_; }
  // Dispatches `message` to the listeners it is for; lifecycle events of another join are dropped.
  void trigger(const RealtimeMessage& message) override;
  void setUserToken(const std::string& token) override;
  // Sends `event` now when the channel can push, otherwise once the join is confirmed (its
  // time-out runs from now). Before subscribe() it is reported as misuse, sends nothing and
  // reports an error to the push's hooks.
  std::shared_ptr<Push> push(const std::string& event, const helpers::JSONObject& payload, double timeout) override;
  // Sends the leave and closes the channel without waiting for the answer: the close listeners
  // run, and the client forgets the channel. On a channel that never joined it only succeeds.
  std::shared_ptr<Push> unsubscribe(double timeout = Defaults::timeoutInterval) override;

  // The join parameters; setting them makes them the join push's payload too.
  const helpers::JSONObject& params() const noexcept { return params_; }
  void setParams(helpers::JSONObject params);
  std::shared_ptr<RealtimeClient> socket() const { return socket_.lock(); }
  // Who is present on the topic: made on first use with the default options, then kept.
  const std::shared_ptr<Presence>& presence();
  const Presence::State& presenceState() { return presence()->state(); }
  // The topic without "realtime:".
  const std::string& subTopic() const noexcept { return subTopic_; }
  // A copy of the listener table, keyed by lower-cased event type; any thread.
  Bindings bindings() const { return bindings_->value(); }
  double timeout() const noexcept { return timeout_; }
  const std::shared_ptr<Push>& joinPush() const noexcept { return joinPush_; }
  const std::vector<std::shared_ptr<Push>>& pushBuffer() const noexcept { return pushBuffer_; }
  const std::shared_ptr<TimeoutTimer>& rejoinTimer() const noexcept { return rejoinTimer_; }
  // Stored for callers; dispatch does not pass messages through it.
  const OnMessage& onMessage() const noexcept { return onMessage_; }
  void setOnMessage(OnMessage onMessage) { onMessage_ = std::move(onMessage); }
  const RealtimeClient::Strand& strand() const noexcept { return strand_; }
  // The client's timer queue, on its strand: rejoins and push time-outs wait there.
  const std::shared_ptr<TimerQueue>& timerQueue() const noexcept { return timerQueue_; }

  bool isClosed() const noexcept { return state_ == ChannelState::closed; }
  bool isErrored() const noexcept { return state_ == ChannelState::errored; }
  bool isJoined() const noexcept { return state_ == ChannelState::joined; }
  bool isJoining() const noexcept { return state_ == ChannelState::joining; }
  bool isLeaving() const noexcept { return state_ == ChannelState::leaving; }
  // The client exists, its socket is open and the channel is joined.
  bool canPush() const;

  // Joins the channel (connecting the client first when it is not), waiting `timeout` seconds
  // (else timeout()) for the server; `callback` hears how it went, and later a close or error.
  // A channel joins once: a second call is reported as misuse and does nothing.
  std::shared_ptr<RealtimeChannel> subscribe(std::optional<double> timeout = std::nullopt,
                                             SubscribeCallback callback = nullptr);
  // Joins again (the join push resent), unless the channel is leaving.
  void rejoin(std::optional<double> timeout = std::nullopt);

  // Listeners. `event` is matched without regard to letter case.
  std::shared_ptr<RealtimeChannel> on(const std::string& event, const ChannelFilter& filter, Callback callback);
  template <class Owner, class F>
  std::shared_ptr<RealtimeChannel> delegateOn(const std::string& event, const ChannelFilter& filter,
                                              const std::shared_ptr<Owner>& owner, F callback) {
    Delegated<RealtimeMessage, void> delegated;
    delegated.delegate(owner, std::move(callback));
    return addBinding(event, filter, std::move(delegated));
  }
  // Removes the listeners of `event` registered with exactly `filter` (as a map).
  void off(const std::string& event, const FilterMap& filter = {});
  std::shared_ptr<RealtimeChannel> onClose(Callback callback);
  template <class Owner, class F>
  std::shared_ptr<RealtimeChannel> delegateOnClose(const std::shared_ptr<Owner>& owner, F callback) {
    return delegateOn(std::string(ChannelEvent::close), {}, owner, std::move(callback));
  }
  std::shared_ptr<RealtimeChannel> onError(Callback callback);
  template <class Owner, class F>
  std::shared_ptr<RealtimeChannel> delegateOnError(const std::shared_ptr<Owner>& owner, F callback) {
    return delegateOn(std::string(ChannelEvent::error), {}, owner, std::move(callback));
  }

  // Sends a broadcast, presence or postgres-changes message. On a joined channel it goes over
  // the socket and waits for the server's reply (ok, error, or timedOut after the option
  // "timeout" seconds, else timeout()); a broadcast the channel does not ask acknowledgements for
  // is ok at once. A broadcast on a channel that cannot push is posted to the broadcast endpoint
  // instead: ok for a 2xx answer, error otherwise.
  core::awaitable<ChannelResponse> send(RealtimeListenTypes type, std::optional<std::string> event,
                                        helpers::JSONObject payload, helpers::JSONObject options = {});
  // Presence: announces `payload` as this client's state, or withdraws it.
  core::awaitable<ChannelResponse> track(helpers::JSONObject payload, helpers::JSONObject options = {});
  core::awaitable<ChannelResponse> untrack(helpers::JSONObject options = {});
  // The client's endpoint turned into the HTTP broadcast address: "ws" becomes "http" (and "wss"
  // "https"), a trailing "/socket/websocket", "/socket" or "/websocket" and trailing slashes go,
  // and "/api/broadcast" follows. Empty without a client.
  std::string broadcastEndpointURL() const;

 private:
  struct Passkey {};
  friend class Push;

 public:
  RealtimeChannel(Passkey, std::string topic, helpers::JSONObject params, const std::shared_ptr<RealtimeClient>& socket);

 private:
  // Runs `job` on the strand: at once when already there, else posted, holding the channel weakly.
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
  void install(const std::shared_ptr<RealtimeClient>& socket);
  std::shared_ptr<RealtimeChannel> addBinding(const std::string& event, const ChannelFilter& filter,
                                              Delegated<RealtimeMessage, void> callback);

  void subscribeNow(std::optional<double> timeout, SubscribeCallback callback);
  void checkJoinReply(const RealtimeMessage& reply, const SubscribeCallback& callback);
  void rejoinNow(std::optional<double> timeout);
  void unsubscribeNow(const std::shared_ptr<Push>& leavePush);
  void pushNow(const std::shared_ptr<Push>& push);
  void onJoinOk();
  void onJoinError();
  void onJoinTimeout();
  void onCloseEvent();
  void onErrorEvent(const RealtimeMessage& message);
  void onSocketClose();
  void closeAction();
  void scheduleRejoinIfConnected();
  void abandonJoin();
  void timeOutAwaitingPushes();

  // Pushes waiting for a reply, kept alive until it (or the time-out) comes.
  void keepAwaiting(const std::shared_ptr<Push>& push);
  void stopAwaiting(const Push* push);

  static core::awaitable<ChannelResponse> sendOnStrand(std::shared_ptr<RealtimeChannel> self, RealtimeListenTypes type,
                                                       std::optional<std::string> event, helpers::JSONObject payload,
                                                       helpers::JSONObject options);
  static core::awaitable<ChannelResponse> postBroadcast(std::shared_ptr<RealtimeChannel> self,
                                                        std::optional<std::string> event, helpers::JSONObject payload);

  const std::string topic_;
  const std::string subTopic_;
  const std::weak_ptr<RealtimeClient> socket_;
  const RealtimeClient::Strand strand_;
  const std::shared_ptr<TimerQueue> timerQueue_;
  const std::shared_ptr<concurrency_extras::LockIsolated<Bindings>> bindings_;
  std::shared_ptr<TimeoutTimer> rejoinTimer_;

  // Confined to the strand.
  helpers::JSONObject params_;
  ChannelState state_ = ChannelState::closed;
  double timeout_;
  bool joinedOnce_ = false;
  std::shared_ptr<Push> joinPush_;
  std::vector<std::shared_ptr<Push>> pushBuffer_;
  std::vector<std::string> stateChangeRefs_;
  OnMessage onMessage_;
  std::vector<std::shared_ptr<Push>> awaiting_;
  std::shared_ptr<Presence> presence_;
};

}  // namespace pelk::realtime::older
