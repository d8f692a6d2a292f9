#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Core/Asio.h"
#include "Sources/HTTPTypes/HTTPFields.h"
#include "Sources/Helpers/HTTPClient.h"
#include "Sources/Helpers/HTTPFieldsUtilities.h"
#include "Sources/Helpers/LibraryLogger.h"
#include "Sources/Realtime/LogLevel.h"

namespace pelk::realtime {

// How a realtime client is configured. A plain value: every field may be read and replaced
// after construction; copies share the function objects and the logger.
struct RealtimeClientOptions {
  // Asked for the access token at each token refresh and each channel join; may throw, may give
  // none. Runs on whatever task asks.
  using AccessTokenProvider = std::function<core::awaitable<std::optional<std::string>>()>;

  static constexpr double defaultHeartbeatInterval = 25;
  static constexpr double defaultReconnectDelay = 7;
  static constexpr double defaultTimeoutInterval = 10;
  static constexpr bool defaultDisconnectOnSessionLoss = true;
  static constexpr bool defaultConnectOnSubscribe = true;
  static constexpr std::int64_t defaultMaxRetryAttempts = 5;

  // Sent on the websocket handshake; must hold "apiKey"; "Authorization" gives the first token.
  http_types::HTTPFields headers;
  // Seconds.
  double heartbeatInterval = defaultHeartbeatInterval;
  double reconnectDelay = defaultReconnectDelay;
  double timeoutInterval = defaultTimeoutInterval;
  // Kept for callers that set it; nothing reads it.
  bool disconnectOnSessionLoss = defaultDisconnectOnSessionLoss;
  bool connectOnSubscribe = defaultConnectOnSubscribe;
  std::int64_t maxRetryAttempts = defaultMaxRetryAttempts;
  std::optional<LogLevel> logLevel;
  // Absent: the shared URL session.
  std::optional<helpers::HTTPClient::Fetch> fetch;
  std::optional<AccessTokenProvider> accessToken;
  // Absent: nothing is logged.
  std::shared_ptr<const helpers::LibraryLogger> logger;

  RealtimeClientOptions() = default;
  // Every field in order, the headers as a map of names to values.
  explicit RealtimeClientOptions(const helpers::HTTPFieldDictionary& headers,
                                 double heartbeatInterval = defaultHeartbeatInterval,
                                 double reconnectDelay = defaultReconnectDelay,
                                 double timeoutInterval = defaultTimeoutInterval,
                                 bool disconnectOnSessionLoss = defaultDisconnectOnSessionLoss,
                                 bool connectOnSubscribe = defaultConnectOnSubscribe,
                                 std::int64_t maxRetryAttempts = defaultMaxRetryAttempts,
                                 std::optional<LogLevel> logLevel = std::nullopt,
                                 std::optional<helpers::HTTPClient::Fetch> fetch = std::nullopt,
                                 std::optional<AccessTokenProvider> accessToken = std::nullopt,
                                 std::shared_ptr<const helpers::LibraryLogger> logger = nullptr);
};

}  // namespace pelk::realtime
