#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Sources/Helpers/AnyJSON.h"
#include "Sources/Realtime/OlderClient/Delegated.h"
#include "Sources/Realtime/OlderClient/RealtimeClient.h"
#include "Sources/Realtime/OlderClient/RealtimeMessage.h"
#include "Sources/Realtime/OlderClient/TimerQueue.h"
#include "Sources/Realtime/OlderClient/WorkItem.h"
#include "Sources/Realtime/PushStatus.h"

namespace pelk::realtime::older {

class RealtimeChannel;

// One message a channel sends, and the wait for the server's reply to it. Each send takes a new
// ref from the client; the reply comes back to the channel as "chan_reply_<ref>" and calls the
// hooks registered for its status. When no reply comes within `timeout` seconds the push hands
// itself a reply with status "timeout", which reaches the "timeout" hooks the same way. A push
// that has recorded a time-out sends nothing more until it is reset.
//
// Thread-safety: a push lives on its channel's client's strand (RealtimeClient::executor()), where
// replies and time-outs arrive. send, resend, receive, reset and trigger may be called from any
// thread: elsewhere they post themselves to the strand (holding the push weakly), in call order.
// The readers and the remaining operations are for the strand alone.
//
// Lifetime: made shared (make()). The channel holds it while it waits for a reply, so a caller
// may let go of it; its reply binding and time-out hold it weakly. Destroying it calls off its
// time-out and its reply binding.
class Push : public std::enable_shared_from_this<Push> {
 public:
  using Callback = std::function<void(const RealtimeMessage&)>;
  using Hook = Delegated<RealtimeMessage, void>;

  static std::shared_ptr<Push> make(const std::shared_ptr<RealtimeChannel>& channel, std::string event,
                                    helpers::JSONObject payload, double timeout);
  ~Push();
  Push(const Push&) = delete;
  Push& operator=(const Push&) = delete;

  std::shared_ptr<RealtimeChannel> channel() const { return channel_.lock(); }
  const std::string& event() const noexcept { return event_; }
  const helpers::JSONObject& payload() const noexcept { return payload_; }
  void setPayload(helpers::JSONObject payload) { payload_ = std::move(payload); }
  double timeout() const noexcept { return timeout_; }
  void setTimeout(double seconds) { timeout_ = seconds; }
  const std::optional<RealtimeMessage>& receivedMessage() const noexcept { return receivedMessage_; }
  const std::shared_ptr<TimerQueue>& timeoutTimer() const noexcept { return timeoutTimer_; }
  // Whether a time-out is queued and not called off.
  bool hasPendingTimeout() const;
  bool sent() const noexcept { return sent_; }
  const std::optional<std::string>& ref() const noexcept { return ref_; }
  // "chan_reply_" and the ref: the event the reply comes back as.
  const std::optional<std::string>& refEvent() const noexcept { return refEvent_; }
  // Whether a reply with `status` has been recorded.
  bool hasReceived(PushStatus status) const;

  // Sends the event now, with a new ref, and starts the wait for its reply.
  void send();
  // Forgets the current send and sends again, waiting `timeout` seconds this time.
  void resend(double timeout);
  // Calls `callback` with the reply whose status is `status`: at once when it was recorded
  // already, otherwise when it comes. Hooks of one status run in registration order.
  std::shared_ptr<Push> receive(PushStatus status, Callback callback);
  // The same with `owner` held weakly: the callback gets the owner first, and is skipped once it
  // is gone.
  template <class Owner, class F>
  std::shared_ptr<Push> delegateReceive(PushStatus status, const std::shared_ptr<Owner>& owner, F callback) {
    Hook hook;
    hook.delegate(owner, std::move(callback));
    return receive(status, std::move(hook));
  }
  std::shared_ptr<Push> receive(PushStatus status, Hook hook);
  // Forgets the current send: its reply is no longer listened for, and the ref and recorded reply
  // are gone. A queued time-out is not called off (it finds no reply event and does nothing).
  void reset();
  // Takes a new ref, listens for its reply and queues the time-out (calling off the one before).
  void startTimeout();
  // Hands the channel a reply with `status` for the current send, as if the server had sent it;
  // nothing before a send.
  void trigger(PushStatus status, helpers::JSONObject payload);
  // Calls off the queued time-out.
  void cancelTimeout();

 private:
  struct Passkey {};
  friend class RealtimeChannel;

 public:
  Push(Passkey, const std::shared_ptr<RealtimeChannel>& channel, std::string event, helpers::JSONObject payload,
       double timeout);

 private:
  template <class Job>
  void onStrand(Job job);
  void receiveNow(PushStatus status, Hook hook);
  void onReply(const RealtimeMessage& message);
  void matchReceive(PushStatus status, const RealtimeMessage& message) const;
  void cancelRefEvent();

  const std::weak_ptr<RealtimeChannel> channel_;
  const RealtimeClient::Strand strand_;
  const std::string event_;
  helpers::JSONObject payload_;
  double timeout_;
  std::optional<RealtimeMessage> receivedMessage_;
  const std::shared_ptr<TimerQueue> timeoutTimer_;
  std::shared_ptr<WorkItem> timeoutWorkItem_;
  std::map<PushStatus, std::vector<Hook>> receiveHooks_;
  bool sent_ = false;
  std::optional<std::string> ref_;
  std::optional<std::string> refEvent_;
};

}  // namespace pelk::realtime::older
