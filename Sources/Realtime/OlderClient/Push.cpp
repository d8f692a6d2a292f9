/*
 * Runs one push's send, reply and time-out cycle on the channel's strand. Each send goes through
 * startTimeout, which takes a fresh ref, binds "chan_reply_<ref>" on the channel to onReply,
 * queues a work item that triggers a "timeout" reply, and has the channel keep the push while it
 * waits. onReply and cancelTimeout undo the time-out and that wait. Hooks wait per status in
 * receiveHooks_ until matchReceive calls them. Operations callable from any thread pass through
 * onStrand.
 */
#include "Sources/Realtime/OlderClient/Push.h"

#include <utility>

#include "Sources/Realtime/OlderClient/RealtimeChannel.h"

namespace pelk::realtime::older {

std::shared_ptr<Push> Push::make(const std::shared_ptr<RealtimeChannel>& channel, std::string event,
                                 helpers::JSONObject payload, double timeout) {
  return std::make_shared<Push>(Passkey{}, channel, std::move(event), std::move(payload), timeout);
}

Push::Push(Passkey, const std::shared_ptr<RealtimeChannel>& channel, std::string event, helpers::JSONObject payload,
           double timeout)
    : channel_(channel),
      strand_(channel->strand()),
      event_(std::move(event)),
      payload_(std::move(payload)),
      timeout_(timeout),
      timeoutTimer_(channel->timerQueue()) {}

Push::~Push() {
  if (timeoutWorkItem_) timeoutWorkItem_->cancel();
  // The table has its own lock: its reply binding can go from wherever the push ends.
  cancelRefEvent();
}

template <class Job>
void Push::onStrand(Job job) {
  // On the strand already, the job runs at once, so a caller there sees its effect before the call
  // returns; elsewhere it is posted and dropped if the push is gone by then.
  if (strand_.running_in_this_thread()) {
    job(*this);
    return;
  }
  core::asio::post(strand_, [weak = weak_from_this(), job = std::move(job)]() mutable {
    if (auto self = weak.lock()) job(*self);
  });
}

bool Push::hasPendingTimeout() const { return timeoutWorkItem_ && !timeoutWorkItem_->isCancelled(); }

bool Push::hasReceived(PushStatus status) const {
  return receivedMessage_ && receivedMessage_->status() == status;
}

void Push::send() {
  onStrand([](Push& self) {
    // A recorded time-out stops further sends until reset clears receivedMessage_.
    if (self.hasReceived(PushStatus::timeout)) return;
    self.startTimeout();
    self.sent_ = true;
    auto channel = self.channel_.lock();
    if (!channel) return;
    auto client = channel->socket();
    if (!client) return;
    client->push(channel->topic(), self.event_, self.payload_, self.ref_, channel->joinRef());
  });
}

void Push::resend(double timeout) {
  onStrand([timeout](Push& self) {
    // Run on the strand, reset and send also run inline, so the new timeout is in place before the
    // new send queues its time-out.
    self.timeout_ = timeout;
    self.reset();
    self.send();
  });
}

std::shared_ptr<Push> Push::receive(PushStatus status, Callback callback) {
  Hook hook;
  hook.setCallback(std::move(callback));
  return receive(status, std::move(hook));
}

std::shared_ptr<Push> Push::receive(PushStatus status, Hook hook) {
  onStrand([status, hook = std::move(hook)](Push& self) mutable { self.receiveNow(status, std::move(hook)); });
  return shared_from_this();
}

void Push::receiveNow(PushStatus status, Hook hook) {
  // The hook is kept even when it fires now, so a reply after a later reset and resend reaches it
  // too.
  if (hasReceived(status)) hook.call(*receivedMessage_);
  receiveHooks_[status].push_back(std::move(hook));
}

void Push::reset() {
  onStrand([](Push& self) {
    self.cancelRefEvent();
    self.ref_.reset();
    self.refEvent_.reset();
    self.receivedMessage_.reset();
    self.sent_ = false;
    if (auto channel = self.channel_.lock()) channel->stopAwaiting(&self);
  });
}

void Push::startTimeout() {
  if (timeoutWorkItem_) {
    timeoutWorkItem_->cancel();
    timeoutWorkItem_.reset();
  }
  auto channel = channel_.lock();
  if (!channel) return;
  auto client = channel->socket();
  if (!client) return;
  // A send before this one (a buffered push sent at the join) listens no longer for its reply.
  cancelRefEvent();
  ref_ = client->makeRef();
  refEvent_ = "chan_reply_" + *ref_;
  auto self = shared_from_this();
  // The push is the binding's owner, held weakly, so the binding never keeps a push alive.
  channel->delegateOn(*refEvent_, ChannelFilter{}, self,
                      [](Push& push, const RealtimeMessage& message) { push.onReply(message); });
  auto item = std::make_shared<WorkItem>([weak = weak_from_this()] {
    if (auto push = weak.lock()) push->trigger(PushStatus::timeout, {});
  });
  timeoutWorkItem_ = item;
  timeoutTimer_->queue(timeout_, std::move(item));
  // From here the channel holds the push until onReply or cancelTimeout calls stopAwaiting.
  channel->keepAwaiting(self);
}

void Push::onReply(const RealtimeMessage& message) {
  // Holds the push alive while stopAwaiting below may drop the channel's last reference to it.
  auto self = shared_from_this();
  cancelRefEvent();
  cancelTimeout();
  receivedMessage_ = message;
  // A reply with no known status is recorded but calls no hook.
  if (auto status = message.status()) matchReceive(*status, message);
}

void Push::matchReceive(PushStatus status, const RealtimeMessage& message) const {
  auto found = receiveHooks_.find(status);
  if (found == receiveHooks_.end()) return;
  // A copy: a hook may register further hooks.
  const auto hooks = found->second;
  for (const auto& hook : hooks) hook.call(message);
}

void Push::cancelRefEvent() {
  if (!refEvent_) return;
  if (auto channel = channel_.lock()) channel->off(*refEvent_, {});
}

void Push::cancelTimeout() {
  if (timeoutWorkItem_) {
    timeoutWorkItem_->cancel();
    timeoutWorkItem_.reset();
  }
  if (auto channel = channel_.lock()) channel->stopAwaiting(this);
}

void Push::trigger(PushStatus status, helpers::JSONObject payload) {
  onStrand([status, payload = std::move(payload)](Push& self) mutable {
    // Without a reply event (never sent, or reset since) nothing is triggered, so a stale time-out
    // does nothing.
    if (!self.refEvent_) return;
    auto channel = self.channel_.lock();
    if (!channel) return;
    payload.insert_or_assign("status", helpers::AnyJSON(toString(status)));
    // The synthesized reply goes through the channel's own dispatch and reaches onReply by the
    // reply binding, as a server reply would.
    channel->trigger(RealtimeMessage("", channel->joinRef(), channel->topic(), *self.refEvent_, std::move(payload)));
  });
}

}  // namespace pelk::realtime::older
