/*
 * Collects frames under one mutex and lets test threads block on a condition variable until enough
 * frames or a matching message arrive, or until the guard time passes.
 */
#include "Tests/Fakes/ChannelFrameLog.h"

namespace pelk::fakes {

void ChannelFrameLog::append(ChannelFrame frame) {
  {
    std::lock_guard lock(mutex_);
    frames_.push_back(std::move(frame));
  }
  // Notifying after the lock is released lets woken waiters take it at once.
  changed_.notify_all();
}

std::vector<ChannelFrame> ChannelFrameLog::frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

std::vector<ChannelMessage> ChannelFrameLog::messages() const {
  std::lock_guard lock(mutex_);
  std::vector<ChannelMessage> messages;
  for (const auto& frame : frames_) {
    // Frames that carry no decoded message are skipped.
    if (frame.message) messages.push_back(*frame.message);
  }
  return messages;
}

void ChannelFrameLog::clear() {
  std::lock_guard lock(mutex_);
  frames_.clear();
}

std::vector<ChannelFrame> ChannelFrameLog::waitForCount(std::size_t count, std::chrono::milliseconds guard) const {
  std::unique_lock lock(mutex_);
  // When the guard expires, the frames seen so far are returned, possibly fewer than count.
  changed_.wait_for(lock, guard, [&] { return frames_.size() >= count; });
  return frames_;
}

std::optional<ChannelMessage> ChannelFrameLog::waitFor(const Predicate& matches, std::chrono::milliseconds guard) const {
  return waitForNth(0, matches, guard);
}

std::optional<ChannelMessage> ChannelFrameLog::waitForNth(std::size_t nth, const Predicate& matches,
                                                          std::chrono::milliseconds guard) const {
  std::optional<ChannelMessage> found;
  std::unique_lock lock(mutex_);
  // On each wake the whole log is rescanned with the lock held; found stays empty if the guard
  // expires first.
  changed_.wait_for(lock, guard, [&] {
    std::size_t seen = 0;
    for (const auto& frame : frames_) {
      // seen counts matches only. With nth 1, the first match compares 0 and moves seen to 1, and
      // the second compares 1 and is taken.
      if (frame.message && matches(*frame.message) && seen++ == nth) {
        found = frame.message;
        return true;
      }
    }
    return false;
  });
  return found;
}

ChannelFrameLog::Predicate isEvent(std::string topic, std::string event) {
  return [topic = std::move(topic), event = std::move(event)](const ChannelMessage& message) {
    return message.topic == topic && message.event == event;
  };
}

}  // namespace pelk::fakes
