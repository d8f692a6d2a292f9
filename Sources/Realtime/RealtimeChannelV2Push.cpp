#include "Sources/Realtime/RealtimeChannelV2.h"

namespace pelk::realtime {

core::awaitable<PushStatus> RealtimeChannelV2::push(std::string event, std::optional<std::string> ref,
                                                    helpers::JSONObject payload) {
  auto self = shared_from_this();
  auto client = socket();
  if (!client) co_return PushStatus::error;
  std::string reference = ref ? std::move(*ref) : client->makeRef();
  client.reset();
  auto push = std::make_shared<PushV2>(weak_from_this(), RealtimeMessageV2(mutableState_.joinRef, reference, topic_,
                                                                           std::move(event), std::move(payload)));
  // A push stays outstanding only while its sender waits for the reply. The server answers
  // neither "access_token" nor, without acknowledgements, broadcasts: entries kept until a reply
  // would pile up for the channel's whole life, one per token refresh.
  const bool awaitsReply = config_.broadcast.acknowledgeBroadcasts;
  if (awaitsReply) mutableState_.pushes[reference] = push;
  auto sending = push->send();
  const auto status = co_await std::move(sending);
  if (awaitsReply) {
    auto entry = mutableState_.pushes.find(reference);
    if (entry != mutableState_.pushes.end() && entry->second == push) mutableState_.pushes.erase(entry);
  }
  co_return status;
}

}  // namespace pelk::realtime
