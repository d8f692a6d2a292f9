#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace pelk {

// What the page can ask of the application through the bridge, one member per message type,
// with the members the message carries already read (see BridgeMessageDispatcher). The web view's
// coordinator implements it; tests and the fuzz target record the calls.
//
// Lifetime and thread-safety: the implementer's; the dispatcher calls it on the caller's thread
// and keeps no reference.
class BridgeMessageHandler {
 public:
  using Payload = std::optional<nlohmann::json>;

  virtual ~BridgeMessageHandler() = default;

  virtual void bridgeReady() = 0;
  virtual void webAppReady() = 0;
  virtual void setWindowTitle(std::string title) = 0;
  // Any text that parses as an absolute URL; which schemes may leave the application is the
  // handler's decision.
  virtual void openExternal(std::string url) = 0;
  virtual void copyToClipboard(std::string text) = 0;
  virtual void showNotification(std::optional<std::string> identifier, std::string title, std::string body) = 0;
  virtual void requestAuth() = 0;
  virtual void signOut() = 0;
  virtual void documentListUpdated(const Payload& payload) = 0;
  virtual void layoutModeChanged(std::string mode) = 0;
  virtual void videoRoomStateChanged(const Payload& payload) = 0;
  virtual void sessionStateChanged(const Payload& payload) = 0;
  virtual void activeOrgChanged(const Payload& payload) = 0;
  virtual void syncStatusChanged(std::string status) = 0;
  virtual void syncAllProjects(const Payload& payload) = 0;
  virtual void projectListChanged(const Payload& payload) = 0;
  // Both numbers whole and within 64 bits (one written with a fraction or an exponent only when
  // its value is integral and within JavaScript's exact integers, 2^53).
  virtual void networkRequestCompleted(std::string method, std::string url, std::int64_t statusCode,
                                       std::int64_t durationMs) = 0;

 protected:
  BridgeMessageHandler() = default;
  BridgeMessageHandler(const BridgeMessageHandler&) = default;
  BridgeMessageHandler& operator=(const BridgeMessageHandler&) = default;
};

}  // namespace pelk
