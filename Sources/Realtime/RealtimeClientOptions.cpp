/*
 * Constructs client options from a plain name-to-value header map, converting it to HTTP fields
 * while copying the numeric and flag settings and moving the function objects and logger into
 * place.
 */
#include "Sources/Realtime/RealtimeClientOptions.h"

namespace pelk::realtime {

// Only the headers are transformed, through makeHTTPFields; `fetch`, `accessToken` and `logger`
// are moved, so the arguments given are left empty.
RealtimeClientOptions::RealtimeClientOptions(const helpers::HTTPFieldDictionary& headers, double heartbeatInterval,
                                             double reconnectDelay, double timeoutInterval,
                                             bool disconnectOnSessionLoss, bool connectOnSubscribe,
                                             std::int64_t maxRetryAttempts, std::optional<LogLevel> logLevel,
                                             std::optional<helpers::HTTPClient::Fetch> fetch,
                                             std::optional<AccessTokenProvider> accessToken,
                                             std::shared_ptr<const helpers::LibraryLogger> logger)
    : headers(helpers::makeHTTPFields(headers)),
      heartbeatInterval(heartbeatInterval),
      reconnectDelay(reconnectDelay),
      timeoutInterval(timeoutInterval),
      disconnectOnSessionLoss(disconnectOnSessionLoss),
      connectOnSubscribe(connectOnSubscribe),
      maxRetryAttempts(maxRetryAttempts),
      logLevel(logLevel),
      fetch(std::move(fetch)),
      accessToken(std::move(accessToken)),
      logger(std::move(logger)) {}

}  // namespace pelk::realtime
