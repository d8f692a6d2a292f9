// The channel's life: construction, join, rejoin, leave and close, listener registration and
// the dispatch of every message of its topic.
#include "Sources/Realtime/OlderClient/RealtimeChannel.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <utility>

#include "Sources/IssueReporting/ReportIssue.h"

namespace pelk::realtime::older {

namespace {

// Casting to unsigned char keeps std::tolower defined for bytes above 127; only the basic
// character set changes case.
std::string lowercased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::optional<std::string> lowercased(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return lowercased(*text);
}

std::optional<std::string> stringAt(const helpers::JSONObject& object, std::string_view key) {
  auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  return found->second.stringValue();
}

// The filter value of `key` in a binding, none when the binding's filter lacks it.
std::optional<std::string> filterValue(const Binding& binding, const std::string& key) {
  auto found = binding.filter.find(key);
  if (found == binding.filter.end()) return std::nullopt;
  return found->second;
}

// A binding id as the server's integer, read as decimal text with an optional sign.
std::optional<std::int64_t> integerId(const std::optional<std::string>& id) {
  // Examples: "+12" gives 12, "-3" gives -3, "12a" and "+" give none, since the whole text must
  // parse.
  if (!id || id->empty()) return std::nullopt;
  std::string_view text = *id;
  if (text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Strings print as their raw text, without quotes; every other value prints as its description.
std::string printed(const helpers::AnyJSON& value) {
  if (auto text = value.stringIfPresent()) return *text;
  return value.description();
}

// The text a refusal reaches the subscriber with: each value of the reply's payload followed by a
// space, the pieces joined by ", "; "error" for an empty payload.
std::string errorText(const RealtimeMessage& message) {
  // Example: a payload with values "a" and "b" gives "a , b ", in the payload's iteration order.
  const helpers::JSONObject payload = message.payload();
  if (payload.empty()) return "error";
  std::string text;
  bool first = true;
  for (const auto& [key, value] : payload) {
    if (!first) text += ", ";
    text += printed(value) + " ";
    first = false;
  }
  return text;
}

std::string describeMessage(const RealtimeMessage& message) {
  // The frame is [joinRef or null, ref, topic, event, payload], for the log only.
  helpers::JSONArray frame{message.joinRef ? helpers::AnyJSON(*message.joinRef) : helpers::AnyJSON(),
                           helpers::AnyJSON(message.ref), helpers::AnyJSON(message.topic),
                           helpers::AnyJSON(message.event), helpers::AnyJSON(message.rawPayload)};
  return helpers::AnyJSON(std::move(frame)).description();
}

bool isSelectedByEvent(const std::optional<std::string>& bindEvent, const std::optional<std::string>& event) {
  // A "*" binding matches any event, even a message with none.
  return bindEvent == "*" || bindEvent == event;
}

}  // namespace

std::shared_ptr<RealtimeChannel> RealtimeChannel::make(std::string topic, helpers::JSONObject params,
                                                       const std::shared_ptr<RealtimeClient>& socket) {
  // install needs shared_from_this, which the constructor cannot use yet.
  auto channel = std::make_shared<RealtimeChannel>(Passkey{}, std::move(topic), std::move(params), socket);
  channel->install(socket);
  return channel;
}

RealtimeChannel::RealtimeChannel(Passkey, std::string topic, helpers::JSONObject params,
                                 const std::shared_ptr<RealtimeClient>& socket)
    : topic_(std::move(topic)),
      subTopic_([this] {
        // Every "realtime:" is erased, not only a leading one: "realtime:room" gives "room".
        std::string sub = topic_;
        const std::string prefix = "realtime:";
        for (auto at = sub.find(prefix); at != std::string::npos; at = sub.find(prefix, at)) sub.erase(at, prefix.size());
        return sub;
      }()),
      socket_(socket),
      strand_(socket->strand()),
      timerQueue_(socket->timerQueue()),
      bindings_(concurrency_extras::LockIsolated<Bindings>::make(Bindings{})),
      rejoinTimer_(TimeoutTimer::make(timerQueue_)),
      params_(std::move(params)),
      timeout_(socket->timeout()),
      onMessage_([](const RealtimeMessage& message) { return message; }) {}

void RealtimeChannel::install(const std::shared_ptr<RealtimeClient>& socket) {
  // Nothing else can reach the channel yet: its fields are set here without the strand.
  auto self = shared_from_this();
  // The rejoin timer rejoins only while the socket is connected; otherwise the tick does nothing.
  rejoinTimer_->callback.delegate(self, [](RealtimeChannel& channel) {
    auto client = channel.socket();
    if (client && client->isConnected()) channel.rejoinNow(std::nullopt);
  });
  rejoinTimer_->timerCalculation.delegate(self, [](RealtimeChannel& channel, const int& tries) {
    auto client = channel.socket();
    // 5 seconds stands in when the client is gone.
    return client ? client->rejoinAfter()(tries) : 5.0;
  });

  stateChangeRefs_.push_back(socket->addErrorCallback(self, [](RealtimeChannel& channel) { channel.rejoinTimer_->reset(); }));
  stateChangeRefs_.push_back(socket->addOpenCallback(self, [](RealtimeChannel& channel) {
    channel.rejoinTimer_->reset();
    // An errored channel rejoins at once when the socket opens; one in any other state only stops
    // its rejoin countdown.
    if (channel.isErrored()) channel.rejoinNow(std::nullopt);
  }));
  // A closed socket ends every wait of the channel: nothing it started stays queued.
  stateChangeRefs_.push_back(socket->addCloseCallback(self, [](RealtimeChannel& channel) { channel.onSocketClose(); }));

  // The join push gets a copy of params_; setParams and subscribeNow keep its payload in step.
  joinPush_ = Push::make(self, std::string(ChannelEvent::join), params_, timeout_);
  Push::Hook ok, error, timedOut;
  ok.delegate(self, [](RealtimeChannel& channel, const RealtimeMessage&) { channel.onJoinOk(); });
  error.delegate(self, [](RealtimeChannel& channel, const RealtimeMessage&) { channel.onJoinError(); });
  timedOut.delegate(self, [](RealtimeChannel& channel, const RealtimeMessage&) { channel.onJoinTimeout(); });
  // These hooks are registered first, so they run before subscribe's: onJoinOk marks the channel
  // joined before checkJoinReply reports it.
  joinPush_->receiveNow(PushStatus::ok, std::move(ok));
  joinPush_->receiveNow(PushStatus::error, std::move(error));
  joinPush_->receiveNow(PushStatus::timeout, std::move(timedOut));

  delegateOnClose(self, [](RealtimeChannel& channel, const RealtimeMessage&) { channel.onCloseEvent(); });
  delegateOnError(self, [](RealtimeChannel& channel, const RealtimeMessage& message) { channel.onErrorEvent(message); });
  delegateOn(std::string(ChannelEvent::reply), {}, self, [](RealtimeChannel& channel, const RealtimeMessage& message) {
    // Each push listens for the reply to its own ref under an event of its own.
    const bool toJoin = channel.isJoining() && channel.joinRef() == message.ref;
    // The reply is re-dispatched under the event its push listens on, keeping the reply's joinRef
    // or else the channel's current one.
    channel.trigger(RealtimeMessage(message.ref, message.joinRef ? message.joinRef : channel.joinRef(), channel.topic_,
                                    "chan_reply_" + message.ref, message.rawPayload));
    // A join answered with no known status has ended its wait without joining: it is retried as
    // a refused one, or the channel would stay joining with nothing left to move it.
    if (toJoin && !message.status() && channel.isJoining()) channel.onJoinError();
  });
}

RealtimeChannel::~RealtimeChannel() {
  // Nobody else reaches the channel now. Its timers and its pushes' time-outs end with it.
  rejoinTimer_->reset();
  // The pushes may outlive the channel and still be sent from other threads: their fields are
  // touched on the strand only, even from here.
  core::asio::dispatch(strand_, [pending = std::move(awaiting_)] {
    for (const auto& push : pending) {
      if (push->timeoutWorkItem_) push->timeoutWorkItem_->cancel();
    }
  });
  // The socket's callbacks for this channel are removed, when the client still exists.
  if (auto client = socket_.lock()) client->removeCallbacks(stateChangeRefs_);
}

std::optional<std::string> RealtimeChannel::joinRef() const {
  if (!joinPush_) return std::nullopt;
  return joinPush_->ref();
}

void RealtimeChannel::addPresenceListener(const std::string& event, Delegated<RealtimeMessage> callback) {
  addBinding(event, {}, std::move(callback));
}

const std::shared_ptr<Presence>& RealtimeChannel::presence() {
  // Made on first use and kept, so every caller shares one Presence.
  if (!presence_) presence_ = Presence::make(shared_from_this());
  return presence_;
}

void RealtimeChannel::setParams(helpers::JSONObject params) {
  onStrand([params = std::move(params)](RealtimeChannel& self) mutable {
    self.params_ = std::move(params);
    // Kept in step so the next join or rejoin sends the new params.
    self.joinPush_->setPayload(self.params_);
  });
}

void RealtimeChannel::setUserToken(const std::string& token) {
  onStrand([token](RealtimeChannel& self) {
    // Called on the strand, setParams also runs inline, so the token is in the join payload before
    // this returns.
    auto params = self.params_;
    params.insert_or_assign("user_token", helpers::AnyJSON(token));
    self.setParams(std::move(params));
  });
}

bool RealtimeChannel::canPush() const {
  auto client = socket();
  return client && client->isConnected() && isJoined();
}

void RealtimeChannel::scheduleRejoinIfConnected() {
  auto client = socket();
  if (client && client->isConnected()) rejoinTimer_->scheduleTimeout();
}

// --- Join ---------------------------------------------------------------------------------------

std::shared_ptr<RealtimeChannel> RealtimeChannel::subscribe(std::optional<double> timeout, SubscribeCallback callback) {
  onStrand([timeout, callback = std::move(callback)](RealtimeChannel& self) mutable {
    self.subscribeNow(timeout, std::move(callback));
  });
  return shared_from_this();
}

void RealtimeChannel::subscribeNow(std::optional<double> timeout, SubscribeCallback callback) {
  auto client = socket();
  // Connecting happens before the repeat check, so a second subscribe still reconnects a dropped
  // socket.
  if (client && !client->isConnected()) client->connect();
  // A second subscribe is only reported: no callback is wired and no join is sent.
  if (joinedOnce_) {
    issue_reporting::reportIssue(
        "tried to join multiple times. 'join' can only be called a single time per channel instance");
    return;
  }
  if (callback) {
    // Later error and close events of the channel reach the subscriber through ordinary bindings.
    onError([callback](const RealtimeMessage& message) {
      callback(RealtimeSubscribeStates::channelError, RealtimeError(errorText(message)));
    });
    onClose([callback](const RealtimeMessage&) { callback(RealtimeSubscribeStates::closed, std::nullopt); });
  }
  if (timeout) timeout_ = *timeout;

  // Each postgres_changes binding's filter becomes one entry, in registration order;
  // checkJoinReply later matches the server's list by index.
  helpers::JSONArray postgresChanges;
  const Bindings current = bindings();
  if (auto found = current.find(std::string(ChannelEvent::postgresChanges)); found != current.end()) {
    for (const auto& binding : found->second) {
      helpers::JSONObject filter;
      for (const auto& [key, value] : binding.filter) filter.emplace(key, value);
      postgresChanges.emplace_back(std::move(filter));
    }
  }
  helpers::JSONObject config{{"postgres_changes", std::move(postgresChanges)}};
  if (auto found = params_.find("config"); found != params_.end()) {
    if (auto given = found->second.objectIfPresent()) {
      // Only "broadcast" and "presence" carry over from a given config; any other key in it is
      // dropped from the join.
      for (const char* key : {"broadcast", "presence"}) {
        if (auto value = given->find(key); value != given->end()) config.insert_or_assign(key, value->second);
      }
    }
  }
  auto params = params_;
  params.insert_or_assign("config", helpers::AnyJSON(std::move(config)));
  params_ = std::move(params);
  joinPush_->setPayload(params_);

  // Set before the join is sent, so any later subscribe is refused.
  joinedOnce_ = true;
  // The join goes out before the hooks below are added; its reply also arrives on the strand, so
  // it cannot come before they are in place.
  rejoinNow(std::nullopt);

  std::weak_ptr<RealtimeChannel> weak = weak_from_this();
  // Holds the channel weakly: the join push must not keep its channel alive.
  joinPush_->receiveNow(PushStatus::ok, [&] {
    Push::Hook hook;
    hook.setCallback([weak, callback](const RealtimeMessage& reply) {
      if (auto self = weak.lock()) self->checkJoinReply(reply, callback);
    });
    return hook;
  }());
  joinPush_->receiveNow(PushStatus::error, [&] {
    Push::Hook hook;
    hook.setCallback([weak, callback](const RealtimeMessage& reply) {
      if (weak.expired() || !callback) return;
      callback(RealtimeSubscribeStates::channelError, RealtimeError(errorText(reply)));
    });
    return hook;
  }());
  joinPush_->receiveNow(PushStatus::timeout, [&] {
    Push::Hook hook;
    hook.setCallback([weak, callback](const RealtimeMessage&) {
      if (weak.expired() || !callback) return;
      callback(RealtimeSubscribeStates::timedOut, std::nullopt);
    });
    return hook;
  }());
}

void RealtimeChannel::checkJoinReply(const RealtimeMessage& reply, const SubscribeCallback& callback) {
  auto client = socket();
  // On a successful join, the client's access token, when it has one, is applied again through
  // setAuth.
  if (client && client->accessToken()) client->setAuth(client->accessToken());

  auto report = [&](RealtimeSubscribeStates state, std::optional<RealtimeError> error) {
    if (callback) callback(state, std::move(error));
  };
  const helpers::JSONObject payload = reply.payload();
  std::vector<helpers::JSONObject> server;
  bool listed = false;
  // Only an array made wholly of objects counts as a list: a missing or other value reports
  // subscribed without checking. An empty array does count, and then every client binding fails
  // below.
  if (auto found = payload.find("postgres_changes"); found != payload.end()) {
    if (auto entries = found->second.arrayIfPresent()) {
      listed = std::all_of(entries->begin(), entries->end(), [](const auto& entry) { return entry.objectIfPresent(); });
      if (listed) {
        for (const auto& entry : *entries) server.push_back(*entry.objectIfPresent());
      }
    }
  }
  if (!listed) {
    report(RealtimeSubscribeStates::subscribed, std::nullopt);
    return;
  }

  const Bindings current = bindings();
  std::vector<Binding> clientBindings;
  if (auto found = current.find(std::string(ChannelEvent::postgresChanges)); found != current.end()) {
    clientBindings = found->second;
  }
  std::vector<Binding> confirmed;
  for (std::size_t i = 0; i < clientBindings.size(); ++i) {
    const Binding& binding = clientBindings[i];
    // A server that lists fewer bindings than the channel asked for did not accept them all.
    bool matches = i < server.size();
    // Each of the four keys must agree, with one absent on both sides counting as equal.
    for (const std::string key : {"event", "schema", "table", "filter"}) {
      if (!matches) break;
      matches = stringAt(server[i], key) == filterValue(binding, key);
    }
    if (!matches) {
      // On a mismatch the channel leaves, with a 10-second leave, and reports an error; its
      // bindings stay as they were.
      unsubscribeNow(Push::make(shared_from_this(), std::string(ChannelEvent::leave), {}, 10.0));
      report(RealtimeSubscribeStates::channelError,
             RealtimeError("Mismatch between client and server bindings for postgres changes."));
      return;
    }
    Binding copy = binding;
    copy.id.reset();
    // The server's integer id is kept as decimal text; trigger reads it back with integerId to
    // match the ids of incoming changes.
    if (auto id = server[i].find("id"); id != server[i].end()) {
      if (auto number = id->second.intValue()) copy.id = std::to_string(*number);
    }
    confirmed.push_back(std::move(copy));
  }
  // Server entries beyond the client's bindings are ignored; the confirmed copies replace the
  // table's postgres_changes list.
  bindings_->withValue([&](Bindings& table) { table[std::string(ChannelEvent::postgresChanges)] = confirmed; });
  report(RealtimeSubscribeStates::subscribed, std::nullopt);
}

void RealtimeChannel::rejoin(std::optional<double> timeout) {
  onStrand([timeout](RealtimeChannel& self) { self.rejoinNow(timeout); });
}

void RealtimeChannel::rejoinNow(std::optional<double> timeout) {
  // A leaving channel never rejoins.
  if (isLeaving()) return;
  // Another channel of the topic leaves; this one joins again in its own place, and a join of
  // its own still waiting for the socket is withdrawn, so that one join goes out.
  if (auto client = socket()) {
    client->leaveOpenTopic(topic_, this);
    if (auto ref = joinRef()) client->removeFromSendBuffer(*ref);
  }
  state_ = ChannelState::joining;
  // The join push is reset and resent, taking a new ref, so joinRef() changes with each rejoin.
  joinPush_->resend(timeout.value_or(timeout_));
}

void RealtimeChannel::onJoinOk() {
  state_ = ChannelState::joined;
  rejoinTimer_->reset();
  // The buffer is emptied before the sends, and each buffered push goes out once, in buffered
  // order.
  const auto buffered = std::exchange(pushBuffer_, {});
  for (const auto& push : buffered) push->send();
}

void RealtimeChannel::onJoinError() {
  state_ = ChannelState::errored;
  // The rejoin timer retries only while the socket is connected.
  scheduleRejoinIfConnected();
}

void RealtimeChannel::onJoinTimeout() {
  if (auto client = socket()) {
    client->logItems("channel", "timeout " + topic_ + " " + joinRef().value_or("") + " after " +
                                    RealtimeClient::describeSeconds(joinPush_->timeout()) + "s");
  }
  // The join may still wait in the client's buffer; the rejoin sends a new one.
  if (auto ref = joinRef(); ref && socket()) socket()->removeFromSendBuffer(*ref);
  // A leave tells the server to drop the join that timed out.
  auto leave = Push::make(shared_from_this(), std::string(ChannelEvent::leave), {}, timeout_);
  leave->send();
  state_ = ChannelState::errored;
  // The ref was needed for the log and the buffer removal; after the reset joinRef() is none until
  // the rejoin sends a new join.
  joinPush_->reset();
  scheduleRejoinIfConnected();
}

// The current join is over without a close: its buffered frame is withdrawn and its time-out
// called off, so that the next rejoin is the only join that goes out.
void RealtimeChannel::abandonJoin() {
  auto client = socket();
  if (auto ref = joinRef(); ref && client) client->removeFromSendBuffer(*ref);
  // Called off before the reset, so no stale time-out fires into the next join.
  joinPush_->cancelTimeout();
  joinPush_->reset();
}

void RealtimeChannel::onErrorEvent(const RealtimeMessage& message) {
  if (auto client = socket()) {
    client->logItems("channel", "error topic: " + topic_ + " joinRef: " + joinRef().value_or("nil") +
                                    " mesage: " + describeMessage(message));
  }
  // Only a join in flight is abandoned; a joined channel just turns errored.
  if (isJoining()) abandonJoin();
  state_ = ChannelState::errored;
  scheduleRejoinIfConnected();
}

void RealtimeChannel::onSocketClose() {
  rejoinTimer_->reset();
  // The server forgets the join with the connection: the channel joins again when it reopens.
  if (isJoined() || isJoining()) {
    abandonJoin();
    state_ = ChannelState::errored;
  }
  timeOutAwaitingPushes();
}

// Replies to pushes of a connection that is gone, or of a channel that closed, never come.
void RealtimeChannel::timeOutAwaitingPushes() {
  // The join is not timed out with the others: its timeout hook would send a leave and schedule a
  // rejoin.
  if (joinPush_->hasPendingTimeout()) joinPush_->cancelTimeout();
  // Buffered pushes are dropped without any hook being called.
  pushBuffer_.clear();
  // A copy, because each trigger leads to onReply, whose stopAwaiting changes awaiting_.
  const auto pending = awaiting_;
  for (const auto& push : pending) {
    if (push != joinPush_) push->trigger(PushStatus::timeout, {});
  }
}

// --- Leave and close ----------------------------------------------------------------------------

std::shared_ptr<Push> RealtimeChannel::unsubscribe(double timeout) {
  // Made on the caller's thread and returned at once, so the caller can add hooks before the leave
  // is handled.
  auto leavePush = Push::make(shared_from_this(), std::string(ChannelEvent::leave), {}, timeout);
  onStrand([leavePush](RealtimeChannel& self) { self.unsubscribeNow(leavePush); });
  return leavePush;
}

void RealtimeChannel::unsubscribeNow(const std::shared_ptr<Push>& leavePush) {
  rejoinTimer_->reset();
  if (isClosed()) {
    // Nothing joined, nothing to leave (and no second close): the leave succeeds at once.
    leavePush->startTimeout();
    leavePush->trigger(PushStatus::ok, {});
    return;
  }
  state_ = ChannelState::leaving;
  std::weak_ptr<RealtimeChannel> weak = weak_from_this();
  // An ok reply and a time-out both close the channel; an error reply does not.
  auto close = [weak](const RealtimeMessage&) {
    if (auto self = weak.lock()) self->closeAction();
  };
  leavePush->receiveNow(PushStatus::ok, [&] {
    Push::Hook hook;
    hook.setCallback(close);
    return hook;
  }());
  leavePush->receiveNow(PushStatus::timeout, [&] {
    Push::Hook hook;
    hook.setCallback(close);
    return hook;
  }());
  leavePush->send();
  // When canPush is false, the leave is answered ok locally, which closes the channel.
  if (!canPush()) leavePush->trigger(PushStatus::ok, {});
}

void RealtimeChannel::closeAction() {
  if (auto client = socket()) client->logItems("channel", "leave " + topic_);
  // A closed channel gets no second close.
  if (isClosed()) return;
  // The join's own ref, as the server's close carries it: a close of another join is dropped.
  const std::string ref = joinRef().value_or("");
  // ref and joinRef are both the join's ref, so trigger's lifecycle check lets this close through.
  trigger(RealtimeMessage(ref, ref, topic_, std::string(ChannelEvent::close), helpers::JSONObject{{"reason", "leave"}}));
}

void RealtimeChannel::onCloseEvent() {
  rejoinTimer_->reset();
  auto client = socket();
  if (client) client->logItems("channel", "close topic: " + topic_ + " joinRef: " + joinRef().value_or("nil"));
  state_ = ChannelState::closed;
  // Pushes still waiting for replies time out, since none will come after the close.
  timeOutAwaitingPushes();
  if (!client) return;
  const auto& members = client->channels();
  auto self = shared_from_this();
  // The channel is removed from the client only when the client still lists it.
  if (std::find(members.begin(), members.end(), std::static_pointer_cast<ClientChannel>(self)) != members.end()) {
    client->removeChannel(self);
  }
}

// --- Listeners and dispatch ---------------------------------------------------------------------

std::shared_ptr<RealtimeChannel> RealtimeChannel::addBinding(const std::string& event, const ChannelFilter& filter,
                                                             Delegated<RealtimeMessage, void> callback) {
  // Bindings are keyed by the lowercased event, so "INSERT" and "insert" share one list; a binding
  // has no server id until a join confirms it.
  const std::string type = lowercased(event);
  Binding binding{type, filter.asDictionary(), std::move(callback), std::nullopt};
  bindings_->withValue([&](Bindings& table) { table[type].push_back(binding); });
  return shared_from_this();
}

std::shared_ptr<RealtimeChannel> RealtimeChannel::on(const std::string& event, const ChannelFilter& filter,
                                                     Callback callback) {
  Delegated<RealtimeMessage, void> delegated;
  delegated.setCallback(std::move(callback));
  return addBinding(event, filter, std::move(delegated));
}

void RealtimeChannel::off(const std::string& event, const FilterMap& filter) {
  const std::string type = lowercased(event);
  bindings_->withValue([&](Bindings& table) {
    auto found = table.find(type);
    if (found == table.end()) return;
    // Only bindings with exactly this filter go; an emptied list is erased from the table.
    std::erase_if(found->second, [&](const Binding& binding) {
      return lowercased(binding.type) == type && binding.filter == filter;
    });
    if (found->second.empty()) table.erase(found);
  });
}

std::shared_ptr<RealtimeChannel> RealtimeChannel::onClose(Callback callback) {
  return on(std::string(ChannelEvent::close), {}, std::move(callback));
}

std::shared_ptr<RealtimeChannel> RealtimeChannel::onError(Callback callback) {
  return on(std::string(ChannelEvent::error), {}, std::move(callback));
}

void RealtimeChannel::trigger(const RealtimeMessage& message) {
  onStrand([message](RealtimeChannel& self) {
    const std::string type = lowercased(message.event);
    const bool lifecycle = type == ChannelEvent::close || type == ChannelEvent::error || type == ChannelEvent::leave ||
                           type == ChannelEvent::join;
    // A lifecycle event whose ref is not its joinRef belongs to another join and is dropped; for a
    // close with ref "3" and joinRef "3" the check passes.
    if (lifecycle && std::optional<std::string>(message.ref) != message.joinRef) return;

    // A snapshot, so callbacks may add or remove bindings while the selection runs.
    const Bindings table = self.bindings();
    std::vector<Binding> selected;
    // Row events are matched against the postgres_changes bindings by their filter's event, "*"
    // taking all three.
    if (type == "insert" || type == "update" || type == "delete") {
      if (auto found = table.find(std::string(ChannelEvent::postgresChanges)); found != table.end()) {
        for (const auto& binding : found->second) {
          const auto bindEvent = filterValue(binding, "event");
          if (bindEvent == "*" || bindEvent == type) selected.push_back(binding);
        }
      }
    } else if (auto found = table.find(type); found != table.end()) {
      const bool typed = type == ChannelEvent::broadcast || type == ChannelEvent::presence ||
                         type == ChannelEvent::postgresChanges;
      const helpers::JSONObject payload = message.payload();
      for (const auto& binding : found->second) {
        if (!typed) {
          if (lowercased(binding.type) == type) selected.push_back(binding);
          continue;
        }
        const auto bindEvent = lowercased(filterValue(binding, "event"));
        // Example: a binding with id "7" and event "insert" is selected by a payload with "ids":
        // [7] and data type "INSERT", and skipped if 7 is missing.
        if (auto id = integerId(binding.id)) {
          bool listed = false;
          if (auto ids = payload.find("ids"); ids != payload.end()) {
            if (auto list = ids->second.arrayIfPresent()) {
              listed = std::any_of(list->begin(), list->end(), [&](const auto& entry) { return entry.intValue() == id; });
            }
          }
          std::optional<std::string> dataType;
          if (auto data = payload.find("data"); data != payload.end()) {
            if (auto object = data->second.objectIfPresent()) dataType = lowercased(stringAt(*object, "type"));
          }
          if (listed && isSelectedByEvent(bindEvent, dataType)) selected.push_back(binding);
        } else if (isSelectedByEvent(bindEvent, lowercased(stringAt(payload, "event")))) {
          selected.push_back(binding);
        }
      }
    }
    // Callbacks run after selection and outside the bindings lock, in table order.
    for (const auto& binding : selected) binding.callback.call(message);
  });
}

}  // namespace pelk::realtime::older
