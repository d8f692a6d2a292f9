#pragma once

#include <boost/asio/strand.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Core/Asio.h"
#include "Sources/Realtime/OlderClient/ChannelTransportDelegate.h"

namespace pelk::realtime::older::test {

// What a transport told its delegate, one record per call.
struct TransportEvent {
  enum class Kind { open, error, message, close };
  Kind kind;
  std::optional<core::URLResponse> response;  // open, error
  boost::system::error_code error;            // error
  std::string text;                           // message
  int code = 0;                               // close
  std::optional<std::string> reason;          // close
  bool onContext = false;  // ran on the executor the transport was given
  bool reentered = false;  // began while another call to this delegate was still running
};

// A delegate that records every call, and can act inside one (as a client would) to show that
// the transport never calls back from inside its own members.
//
// Thread-safety: the calls may come from any thread; the waits block the test's thread, bounded
// by a real-time guard so that a transport that never reports fails the test instead of hanging it.
class RecordingTransportDelegate final : public ChannelTransportDelegate {
 public:
  using Reaction = std::function<void(const TransportEvent&)>;
  static constexpr std::chrono::seconds guard{10};

  explicit RecordingTransportDelegate(core::asio::strand<core::asio::any_io_executor> context);

  // Runs inside each call, after it is recorded.
  void setReaction(Reaction reaction);

  void onOpen(std::optional<core::URLResponse> response) override;
  void onError(boost::system::error_code error, std::optional<core::URLResponse> response) override;
  void onMessage(std::string message) override;
  void onClose(int code, std::optional<std::string> reason) override;

  std::vector<TransportEvent> events() const;
  // The events once there are at least `count` (fewer when the guard runs out).
  std::vector<TransportEvent> waitForCount(std::size_t count) const;
  // The events once one of `kind` is among them (without one when the guard runs out).
  std::vector<TransportEvent> waitFor(TransportEvent::Kind kind) const;

 private:
  void record(TransportEvent event);

  core::asio::strand<core::asio::any_io_executor> context_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<TransportEvent> events_;
  Reaction reaction_;
  bool inCall_ = false;
};

}  // namespace pelk::realtime::older::test
