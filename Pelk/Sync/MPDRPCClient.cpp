#include "Pelk/Sync/MPDRPCClient.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "Pelk/Sync/MPDConfigManager.h"
#include "Pelk/Sync/MPDRPCResponse.h"
#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/Task.h"
#include "Platform/Core/UnixSocket.h"

namespace pelk {

namespace {

// The daemon's socket path limit: the path and its terminating zero must fit 104 bytes, the
// address's path field where the daemon was first built. Linux's field is larger; the daemon's
// own limit is what a longer path would break.
constexpr std::size_t maxPathBytesWithTerminator = 104;
constexpr std::size_t receiveChunkBytes = 4096;

[[noreturn]] void fail(int error, const char* step) {
  throw std::system_error(error, std::generic_category(), step);
}

// A system call's error passed on as the POSIX number it is, or `fallback` when the call left
// none.
[[noreturn]] void failWith(const std::system_error& error, int fallback) {
  if (error.code().category() == std::generic_category() && error.code().value() > 0) throw error;
  fail(fallback, "socket exchange");
}

// Compact, members in the order a reader of the socket expects them.
std::vector<char> encodeRequest(const std::string& method, const std::optional<nlohmann::json>& params) {
  nlohmann::ordered_json request;
  request["jsonrpc"] = "2.0";
  request["method"] = method;
  if (params) request["params"] = nlohmann::ordered_json(*params);
  request["id"] = 1;
  const std::string text = request.dump();
  return {text.begin(), text.end()};
}

// The part of a call that runs on a pool thread: encode, exchange, decode and log. Never throws.
std::optional<nlohmann::json> exchange(const core::Logger& log, const std::string& path, const std::string& method,
                                       const std::optional<nlohmann::json>& params,
                                       const std::function<void(const nlohmann::json&)>& checkResult,
                                       std::chrono::microseconds timeout) {
  MPDRPCResponse response;
  try {
    const std::vector<char> request = encodeRequest(method, params);
    const std::vector<char> reply = MPDRPCClient::roundTrip(path, request, timeout);
    response = MPDRPCResponse::decode(std::string_view(reply.data(), reply.size()));
    if (response.result && checkResult) checkResult(*response.result);
  } catch (const std::exception& error) {
    log.debug("RPC %s failed: %s", method, std::string(error.what()));
    return std::nullopt;
  }
  if (response.error) {
    log.error("RPC error %ld: %s", static_cast<long>(response.error->code), response.error->message);
    return std::nullopt;
  }
  return std::move(response.result);
}

}  // namespace

MPDRPCClient::MPDRPCClient() : MPDRPCClient(ioTimeout) {}

MPDRPCClient::MPDRPCClient(std::chrono::microseconds timeout)
    : log_("com.pelk.desktop", "MPDRPCClient"), timeout_(timeout) {}

core::awaitable<std::optional<nlohmann::json>> MPDRPCClient::callJSON(std::string method,
                                                                     std::optional<nlohmann::json> params) {
  auto exchanging = callJSON(std::move(method), std::move(params), ResultCheck());
  co_return co_await std::move(exchanging);
}

core::awaitable<std::optional<nlohmann::json>> MPDRPCClient::callJSON(std::string method,
                                                                     std::optional<nlohmann::json> params,
                                                                     ResultCheck check) {
  std::string path;
  try {
    path = socketPath();
  } catch (const std::exception& error) {
    // No home folder: the daemon cannot be reached, which is a failed query like any other.
    log_.debug("RPC %s failed: %s", method, std::string(error.what()));
    co_return std::nullopt;
  }
  // The exchange blocks for up to a time-out per send and receive, so it runs on the blocking
  // pool; the caller's cancellation does not reach it (its result is then dropped).
  auto work = [log = log_, path = std::move(path), method = std::move(method), params = std::move(params),
               check = std::move(check), timeout = timeout_]() -> core::awaitable<std::optional<nlohmann::json>> {
    co_return exchange(log, path, method, params, check, timeout);
  };
  const auto pool = core::blockingExecutor();
  const auto task = core::spawn(pool, std::move(work), core::TaskPriority::userInitiated);
  auto waiting = task.value();
  co_return co_await std::move(waiting);
}

std::vector<char> MPDRPCClient::roundTrip(const std::string& socketPath, const std::vector<char>& request,
                                          std::chrono::microseconds timeout) {
  core::UnixSocket socket;
  try {
    socket = core::UnixSocket::stream();
  } catch (const std::system_error&) {
    // Why the socket could not be made matters less than that the daemon cannot be asked.
    fail(EIO, "socket");
  }

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.size() + 1 > maxPathBytesWithTerminator) fail(ENAMETOOLONG, "socket path");
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);

  socket.setTimeouts(timeout, timeout);
  try {
    socket.connect(address);
  } catch (const std::system_error& error) {
    failWith(error, ECONNREFUSED);
  }

  std::vector<char> line = request;
  line.push_back('\n');
  sendAll(line.data(), line.size(), socket.get());

  std::vector<char> reply;
  char buffer[receiveChunkBytes] = {};
  for (;;) {
    std::size_t received = 0;
    try {
      received = socket.receive(buffer, sizeof buffer);
    } catch (const std::system_error& error) {
      failWith(error, EIO);
    }
    if (received == 0) break;
    reply.insert(reply.end(), buffer, buffer + received);
    // A daemon that never ends its line must not make the reply grow without bound.
    if (reply.size() > maxReplyBytes) fail(EMSGSIZE, "receive");
    if (reply.back() == '\n') break;
  }
  return reply;
}

void MPDRPCClient::sendAll(const char* bytes, std::size_t length, int socket) {
  std::size_t offset = 0;
  while (offset < length) {
    std::size_t sent = 0;
    try {
      sent = core::UnixSocket::send(socket, bytes + offset, length - offset);
    } catch (const std::system_error& error) {
      failWith(error, EIO);
    }
    if (sent == 0) return;
    offset += sent;
  }
}

std::string MPDRPCClient::socketPath() { return (MPDConfigManager::folder() / ".mpd.sock").string(); }

void MPDRPCClient::logDecodingFailure(const std::string& method, const std::string& description) const {
  log_.debug("RPC %s failed: %s", method, description);
}

}  // namespace pelk
