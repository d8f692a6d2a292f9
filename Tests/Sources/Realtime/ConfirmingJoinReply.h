#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "Sources/Helpers/AnyJSON.h"
#include "Sources/Realtime/RealtimeMessageV2.h"

namespace pelk::realtime::test {

// The server's answer to a "phx_join" that accepts it: every "postgres_changes" binding the join
// asks for is confirmed, with ids from 1, so that changes carrying those ids reach their
// listeners. Shared by the fuzz target and the benchmark, which join channels the same way.
inline RealtimeMessageV2 confirmingJoinReply(const RealtimeMessageV2& join) {
  helpers::JSONArray confirmed;
  std::int64_t id = 1;
  const auto config = join.payload.find("config");
  const auto object = config != join.payload.end() ? config->second.objectValue() : std::nullopt;
  const auto changes =
      object && object->contains("postgres_changes") ? object->at("postgres_changes").arrayValue() : std::nullopt;
  for (const auto& binding : changes.value_or(helpers::JSONArray())) {
    auto withId = binding.objectValue();
    if (!withId) continue;
    (*withId)["id"] = helpers::AnyJSON(id++);
    confirmed.emplace_back(std::move(*withId));
  }
  helpers::JSONObject response{{"postgres_changes", helpers::AnyJSON(std::move(confirmed))}};
  helpers::JSONObject payload{{"status", helpers::AnyJSON("ok")}, {"response", helpers::AnyJSON(std::move(response))}};
  return RealtimeMessageV2(join.joinRef, join.ref, join.topic, "phx_reply", std::move(payload));
}

}  // namespace pelk::realtime::test
