#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Sources/Helpers/LibraryLogLevel.h"
#include "Sources/Realtime/RealtimeChannelV2.h"
#include "Tests/Sources/Helpers/RecordingLogger.h"
#include "Tests/Sources/Realtime/FakeRealtimeClient.h"
#include "Tests/Sources/Realtime/LoggedLines.h"
#include "Tests/Support/RunMain.h"

namespace pelk::realtime::test {

// A message from its frame text.
inline RealtimeMessageV2 frame(std::string_view json) { return RealtimeMessageV2::decode(json); }

// A "postgres_changes" frame for "realtime:room": `ids` and `type` written as JSON text as they
// stand, so tests can put in what a server should not send.
inline RealtimeMessageV2 changeFrame(std::string_view type, std::string_view ids, std::string_view record = "{\"id\":1}") {
  return frame(std::string(R"({"topic":"realtime:room","event":"postgres_changes","payload":{"ids":)") +
               std::string(ids) + R"(,"data":{"type":")" + std::string(type) +
               R"(","schema":"public","table":"t","commit_timestamp":"2024-01-02T03:04:05.678Z",)" +
               R"("columns":[{"name":"id","type":"int8"}],"record":)" + std::string(record) +
               R"(,"old_record":{"id":0}}}})");
}

// A join reply for "realtime:room" with the given status text and response (JSON texts).
inline RealtimeMessageV2 replyFrame(std::string_view status, std::string_view response, std::string_view ref = "2") {
  return frame(std::string(R"({"topic":"realtime:room","event":"phx_reply","ref":")") + std::string(ref) +
               R"(","payload":{"status":)" + std::string(status) + R"(,"response":)" + std::string(response) +
               "}}");
}

// Confirms `bindings` (a JSON array text) the way an accepted join does.
inline RealtimeMessageV2 acceptedJoin(std::string_view bindings) {
  return replyFrame("\"ok\"", std::string(R"({"postgres_changes":)") + std::string(bindings) + "}");
}

// A channel "realtime:room" on a recording client, with a logger that keeps every line.
struct ChannelFixture {
  std::shared_ptr<helpers::RecordingLogger> logger = std::make_shared<helpers::RecordingLogger>();
  std::shared_ptr<FakeRealtimeClient> client = makeClient(logger);
  std::shared_ptr<RealtimeChannelV2> channel = client->channel("room");

  static std::shared_ptr<FakeRealtimeClient> makeClient(std::shared_ptr<const helpers::LibraryLogger> logger) {
    RealtimeClientOptions options;
    options.logger = std::move(logger);
    return std::make_shared<FakeRealtimeClient>(std::move(options));
  }

  // Dispatches on the main executor, as the channel's own hops expect a running main loop.
  void dispatch(RealtimeMessageV2 message) const {
    pelk::test::runMain([&] { return channel->onMessage(message); });
  }

  std::vector<std::string> lines() const { return loggedLines(*logger); }
  std::vector<std::string> linesAt(helpers::LibraryLogLevel level) const { return loggedLines(*logger, level); }
  std::size_t lineCount() const { return logger->records().size(); }
};

}  // namespace pelk::realtime::test
