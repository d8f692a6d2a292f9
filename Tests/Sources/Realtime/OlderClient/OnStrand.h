#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "Platform/Core/Asio.h"
#include "Sources/Realtime/OlderClient/RealtimeClient.h"

namespace pelk::realtime::older::test {

// A guard against a hang, not a timing check.
inline constexpr auto guard = std::chrono::seconds(20);

// Runs `job` on the client's strand, where its channels keep their state, and returns its result.
template <class Job>
auto onStrand(const std::shared_ptr<RealtimeClient>& client, Job job) {
  std::packaged_task<decltype(job())()> task(std::move(job));
  auto result = task.get_future();
  core::asio::post(client->executor(), [&task] { task(); });
  EXPECT_EQ(result.wait_for(guard), std::future_status::ready);
  return result.get();
}

}  // namespace pelk::realtime::older::test
