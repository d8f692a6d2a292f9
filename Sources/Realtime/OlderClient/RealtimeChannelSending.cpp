// What a channel sends: pushes buffered until the join, typed sends that wait for the server's
// acknowledgement or go to the HTTP broadcast endpoint, and presence.
#include <algorithm>
#include <regex>
#include <utility>

#include "Platform/Core/Task.h"
#include "Platform/Core/TaskContinuation.h"
#include "Sources/Helpers/HTTPRequest.h"
#include "Sources/IssueReporting/ReportIssue.h"
#include "Sources/Realtime/OlderClient/RealtimeChannel.h"

namespace pelk::realtime::older {

namespace {

// Resumes a waiting send exactly once: with the first outcome a hook reports, or with `error`
// when the push goes away without one (its channel ended, or it recorded a reply of no known
// status), so that no send waits forever.
class SendOutcome {
 public:
  explicit SendOutcome(core::TaskContinuation<ChannelResponse> continuation) : continuation_(std::move(continuation)) {}
  ~SendOutcome() { resume(ChannelResponse::error); }
  SendOutcome(const SendOutcome&) = delete;
  SendOutcome& operator=(const SendOutcome&) = delete;

  void resume(ChannelResponse response) {
    if (continuation_) continuation_.resume(response);
  }

 private:
  core::TaskContinuation<ChannelResponse> continuation_;
};

// A broadcast is answered "ok" without waiting only when the channel's join configuration
// holds broadcast options that do not turn acknowledgement on. Parameters that say nothing
// about broadcasts promise no such thing, so that send waits for the server like any push.
bool answersBroadcastsAtOnce(const helpers::JSONObject& params) {
  auto config = params.find("config");
  const helpers::JSONObject* configObject = config == params.end() ? nullptr : config->second.objectIfPresent();
  if (configObject == nullptr) return false;
  auto broadcast = configObject->find("broadcast");
  const helpers::JSONObject* broadcastObject =
      broadcast == configObject->end() ? nullptr : broadcast->second.objectIfPresent();
  if (broadcastObject == nullptr) return false;
  auto ack = broadcastObject->find("ack");
  return ack == broadcastObject->end() || ack->second.boolValue() != true;
}

std::optional<double> numberOption(const helpers::JSONObject& options, std::string_view key) {
  auto found = options.find(key);
  if (found == options.end()) return std::nullopt;
  if (auto number = found->second.doubleValue()) return number;
  if (auto number = found->second.intValue()) return static_cast<double>(*number);
  return std::nullopt;
}

}  // namespace

void RealtimeChannel::keepAwaiting(const std::shared_ptr<Push>& push) {
  if (std::find(awaiting_.begin(), awaiting_.end(), push) == awaiting_.end()) awaiting_.push_back(push);
}

void RealtimeChannel::stopAwaiting(const Push* push) {
  std::erase_if(awaiting_, [push](const std::shared_ptr<Push>& kept) { return kept.get() == push; });
}

std::shared_ptr<Push> RealtimeChannel::push(const std::string& event, const helpers::JSONObject& payload,
                                            double timeout) {
  auto made = Push::make(shared_from_this(), event, payload, timeout);
  onStrand([made](RealtimeChannel& self) { self.pushNow(made); });
  return made;
}

void RealtimeChannel::pushNow(const std::shared_ptr<Push>& push) {
  if (!joinedOnce_) {
    issue_reporting::reportIssue("Tried to push " + push->event() + " to " + topic_ +
                                 " before joining. Use channel.join() before pushing events");
    // Nothing goes out; the push reports the refusal to its hooks at once.
    push->startTimeout();
    push->trigger(PushStatus::error, {});
    return;
  }
  if (canPush()) {
    push->send();
    return;
  }
  push->startTimeout();
  pushBuffer_.push_back(push);
}

core::awaitable<ChannelResponse> RealtimeChannel::send(RealtimeListenTypes type, std::optional<std::string> event,
                                                       helpers::JSONObject payload, helpers::JSONObject options) {
  auto self = shared_from_this();
  auto sending = core::runOn(strand_, [self, type, event = std::move(event), payload = std::move(payload),
                                       options = std::move(options)]() mutable {
    return sendOnStrand(std::move(self), type, std::move(event), std::move(payload), std::move(options));
  });
  co_return co_await std::move(sending);
}

core::awaitable<ChannelResponse> RealtimeChannel::sendOnStrand(std::shared_ptr<RealtimeChannel> self,
                                                               RealtimeListenTypes type,
                                                               std::optional<std::string> event,
                                                               helpers::JSONObject payload,
                                                               helpers::JSONObject options) {
  payload.insert_or_assign("type", helpers::AnyJSON(toString(type)));
  if (event) payload.insert_or_assign("event", helpers::AnyJSON(*event));

  if (!self->canPush() && type == RealtimeListenTypes::broadcast) {
    auto posting = postBroadcast(self, std::move(event), std::move(payload));
    co_return co_await std::move(posting);
  }

  // Without a client the push can neither go out nor time out: it would wait in the buffer for ever.
  if (!self->socket()) co_return ChannelResponse::error;
  const double timeout = numberOption(options, "timeout").value_or(self->timeout_);
  auto pending = self->push(std::string(toString(type)), payload, timeout);
  if (type == RealtimeListenTypes::broadcast && answersBroadcastsAtOnce(self->params_)) co_return ChannelResponse::ok;

  auto waiting = core::withContinuation<ChannelResponse>([&pending](core::TaskContinuation<ChannelResponse> continuation) {
    auto outcome = std::make_shared<SendOutcome>(std::move(continuation));
    const std::pair<PushStatus, ChannelResponse> results[] = {
        {PushStatus::ok, ChannelResponse::ok},
        {PushStatus::timeout, ChannelResponse::timedOut},
        {PushStatus::error, ChannelResponse::error},
    };
    for (const auto& [status, response] : results) {
      pending->receive(status, [outcome, response = response](const RealtimeMessage&) { outcome->resume(response); });
    }
    // The channel keeps the push while it waits; once it lets go, the outcome resumes the send.
    pending.reset();
  });
  co_return co_await std::move(waiting);
}

core::awaitable<ChannelResponse> RealtimeChannel::postBroadcast(std::shared_ptr<RealtimeChannel> self,
                                                                std::optional<std::string> event,
                                                                helpers::JSONObject payload) {
  auto client = self->socket();
  http_types::HTTPFields headers;
  auto setHeader = [&headers](std::string_view name, std::string_view value) {
    if (auto fieldName = http_types::HTTPFieldName::make(name)) headers.setValue(*fieldName, value);
  };
  if (client) {
    for (const auto& [name, value] : client->headers()) setHeader(name, value);
  }
  setHeader("Content-Type", "application/json");
  if (client && client->accessToken()) setHeader("apikey", *client->accessToken());

  helpers::JSONObject message{{"topic", self->subTopic_},
                              {"payload", helpers::AnyJSON(std::move(payload))},
                              {"event", event ? helpers::AnyJSON(*event) : helpers::AnyJSON()}};
  std::string body;
  try {
    body = Defaults::encode(helpers::AnyJSON(helpers::JSONObject{{"messages", helpers::JSONArray{message}}}));
  } catch (...) {
    co_return ChannelResponse::error;
  }
  auto request = helpers::HTTPRequest::make(self->broadcastEndpointURL(), http_types::HTTPRequestMethod::post(), {},
                                            std::move(headers), std::move(body), 60);
  if (!client || !request) co_return ChannelResponse::error;
  auto http = client->http();
  client.reset();
  self.reset();
  try {
    auto sending = http->send(std::move(*request));
    const auto response = co_await std::move(sending);
    co_return response.statusCode >= 200 && response.statusCode <= 299 ? ChannelResponse::ok : ChannelResponse::error;
  } catch (...) {
  }
  co_return ChannelResponse::error;
}

core::awaitable<ChannelResponse> RealtimeChannel::track(helpers::JSONObject payload, helpers::JSONObject options) {
  helpers::JSONObject message{{"event", "track"}, {"payload", helpers::AnyJSON(std::move(payload))}};
  auto sending = send(RealtimeListenTypes::presence, std::nullopt, std::move(message), std::move(options));
  co_return co_await std::move(sending);
}

core::awaitable<ChannelResponse> RealtimeChannel::untrack(helpers::JSONObject options) {
  helpers::JSONObject message{{"event", "untrack"}};
  auto sending = send(RealtimeListenTypes::presence, std::nullopt, std::move(message), std::move(options));
  co_return co_await std::move(sending);
}

std::string RealtimeChannel::broadcastEndpointURL() const {
  auto client = socket();
  std::string url = client ? client->endPoint() : std::string();
  url = std::regex_replace(url, std::regex("^ws"), "http");
  url = std::regex_replace(url, std::regex("(/socket/websocket|/socket|/websocket)/?$"), "");
  // Trimmed by hand: the regex engine recurses once per repeated slash, and a long run overflows
  // the stack.
  url.erase(url.find_last_not_of('/') + 1);
  return url + "/api/broadcast";
}

}  // namespace pelk::realtime::older
