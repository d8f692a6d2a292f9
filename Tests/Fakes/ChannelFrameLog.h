#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Tests/Fakes/ChannelMessage.h"

namespace pelk::fakes {

// One frame a client sent to the fake channel server: its text as received, and the message when
// the text decoded as one.
struct ChannelFrame {
  std::string text;
  std::optional<ChannelMessage> message;
};

// The frames clients sent, in the order received, for assertions.
//
// Thread-safety: every member may be called from any thread. The waits block the calling thread
// (never call them on the server's I/O thread); their time-out is a real-time guard so a broken
// test fails instead of hanging, not a measure of the system under test.
class ChannelFrameLog {
 public:
  using Predicate = std::function<bool(const ChannelMessage&)>;
  static constexpr std::chrono::seconds defaultGuard{10};

  void append(ChannelFrame frame);
  std::vector<ChannelFrame> frames() const;
  // The decoded messages only, in order.
  std::vector<ChannelMessage> messages() const;
  void clear();

  // Blocks until the log holds at least `count` frames or the guard runs out; returns the frames
  // as they then are (fewer than `count` on a time-out).
  std::vector<ChannelFrame> waitForCount(std::size_t count, std::chrono::milliseconds guard = defaultGuard) const;
  // Blocks until a decoded message matches, counting those already in the log; absent on a time-out.
  std::optional<ChannelMessage> waitFor(const Predicate& matches, std::chrono::milliseconds guard = defaultGuard) const;
  // The same for the `nth` match (0-based).
  std::optional<ChannelMessage> waitForNth(std::size_t nth, const Predicate& matches,
                                           std::chrono::milliseconds guard = defaultGuard) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<ChannelFrame> frames_;
};

// A predicate for the common case: this event on this topic.
ChannelFrameLog::Predicate isEvent(std::string topic, std::string event);

}  // namespace pelk::fakes
