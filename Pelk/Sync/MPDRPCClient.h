#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Pelk/Sync/ControllerStatus.h"
#include "Platform/Core/Asio.h"
#include "Platform/Core/Logger.h"

namespace pelk {

// Asks the running sync daemon for its status: JSON-RPC 2.0 over the Unix-domain stream socket
// ~/Pelk/.mpd.sock, one connection per call, one request line out, one reply line back.
//
// Time-outs: 5 seconds (ioTimeout) for each send and each receive, not for the exchange as a
// whole: a daemon that sends its reply in small pieces, each within the time-out of the last,
// keeps the call waiting. Tests may give a client a shorter time-out of its own. A reply
// larger than maxReplyBytes fails the exchange. A peer that has closed makes the send fail with
// EPIPE; it never ends the process.
//
// Thread-safety: keeps no state; any number of calls may overlap, each on its own connection.
// `call` is entered on the main executor, does the blocking exchange on the blocking pool and
// returns on the main executor. roundTrip and sendAll block the calling thread.
class MPDRPCClient {
 public:
  static constexpr std::size_t maxReplyBytes = 1024 * 1024;
  static constexpr std::chrono::microseconds ioTimeout = std::chrono::seconds(5);

  MPDRPCClient();
  // A client whose sends and receives each give up after `timeout` (a kernel time-out on the
  // socket, so no clock of ours drives it).
  explicit MPDRPCClient(std::chrono::microseconds timeout);

  // Never fails: every failure is logged and yields nothing. A reply that carries "error" yields
  // nothing; one with neither "error" nor "result" yields nothing without a log line.
  template <class Result>
  core::awaitable<std::optional<Result>> call(std::string method, std::optional<nlohmann::json> params = {}) {
    const std::string name = method;
    // The result is decoded with the rest of the reply, so a reply whose result does not decode
    // is undecodable even when it also carries "error".
    ResultCheck check = [](const nlohmann::json& result) { (void)result.template get<Result>(); };
    // Named first: g++ 12 may destroy the arguments of an awaited call twice.
    auto exchange = callJSON(std::move(method), std::move(params), std::move(check));
    const std::optional<nlohmann::json> result = co_await std::move(exchange);
    if (!result) co_return std::nullopt;
    try {
      co_return result->template get<Result>();
    } catch (const nlohmann::json::exception& error) {
      logDecodingFailure(name, error.what());
      co_return std::nullopt;
    }
  }

  // The "result" member of the reply as JSON, or nothing (see call).
  core::awaitable<std::optional<nlohmann::json>> callJSON(std::string method, std::optional<nlohmann::json> params);

  // One blocking exchange: connects to `socketPath`, sends `request` and a line feed, and returns
  // every byte read until the reply ends in a line feed or the daemon closes. Throws
  // std::system_error with the POSIX error (EIO, ENAMETOOLONG for a path of more than 103 bytes,
  // the connect's error, EAGAIN when a send or receive outlasts `timeout`, EMSGSIZE for a reply
  // over maxReplyBytes).
  static std::vector<char> roundTrip(const std::string& socketPath, const std::vector<char>& request,
                                     std::chrono::microseconds timeout = ioTimeout);

  // Sends all of `bytes` on `socket`; returns early, without an error, when a send reports zero.
  // Throws std::system_error with the POSIX error.
  static void sendAll(const char* bytes, std::size_t length, int socket);

  // ~/Pelk/.mpd.sock, with home read anew at each call.
  static std::string socketPath();

 private:
  // Throws nlohmann::json::exception when a result is not of the caller's type.
  using ResultCheck = std::function<void(const nlohmann::json&)>;

  core::awaitable<std::optional<nlohmann::json>> callJSON(std::string method, std::optional<nlohmann::json> params,
                                                          ResultCheck check);
  void logDecodingFailure(const std::string& method, const std::string& description) const;  // "RPC %s failed: %s"

  const core::Logger log_;
  const std::chrono::microseconds timeout_;
};

}  // namespace pelk
