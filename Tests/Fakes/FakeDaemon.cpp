/*
 * Runs the fake sync daemon: run() blocks SIGTERM and SIGINT, takes them through a signalfd,
 * listens on the folder's Unix socket and writes the pid file, then polls both descriptors. Each
 * ready listener event leads to serveOne(), which accepts one client, reads one line, gets a reply
 * from answer() and writes it out before the next poll, so clients are served one at a time.
 * answer() is a pure function of the request line and the fixture file. A stop signal removes the
 * pid file and the socket before run() returns.
 */
#include "Tests/Fakes/FakeDaemon.h"

#include <nlohmann/json.hpp>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/FileDescriptor.h"
#include "Platform/Core/UnixSocket.h"

namespace pelk::fakes {

namespace {

namespace fs = std::filesystem;

// Used for both the receive and the send timeout of each client.
constexpr std::chrono::seconds clientTimeout{2};
// One mebibyte; readRequest gives up on a request that grows past this without a line feed.
constexpr std::size_t maxRequestBytes = 1024 * 1024;

// Flushed so a parent reading the pipe sees each line as soon as it is written.
void say(const std::string& line) {
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

// ordered_json keeps the members in the order jsonrpc, error, id in the written line.
nlohmann::ordered_json errorReply(const nlohmann::json& id, int code, const std::string& message) {
  nlohmann::ordered_json reply;
  reply["jsonrpc"] = "2.0";
  reply["error"] = {{"code", code}, {"message", message}};
  reply["id"] = id;
  return reply;
}

nlohmann::json readFixture(const fs::path& fixture) {
  std::ifstream file(fixture, std::ios::binary);
  // A fixture that cannot be opened is treated as an idle daemon; text that is not JSON throws,
  // which answer() reports as -32603.
  if (!file) return {{"uptime", 0}, {"projects", nlohmann::json::array()}};
  std::ostringstream text;
  text << file.rdbuf();
  return nlohmann::json::parse(text.str());
}

// The request line up to its line feed (or the client's end); nothing when the client never
// finished it in time.
std::optional<std::string> readRequest(core::UnixSocket& client) {
  std::string request;
  char buffer[4096];
  for (;;) {
    const std::size_t received = client.receive(buffer, sizeof buffer);
    // A client that closes without a line feed has its bytes so far taken as the request; an empty
    // one then gets a parse error.
    if (received == 0) return request;
    request.append(buffer, received);
    if (const auto end = request.find('\n'); end != std::string::npos) return request.substr(0, end);
    // The limit is checked only after a chunk has been appended, so up to one buffer beyond it may
    // be read first.
    if (request.size() > maxRequestBytes) return std::nullopt;
  }
}

}  // namespace

FakeDaemon::FakeDaemon(fs::path folder)
    : folder_(std::move(folder)),
      socketPath_(folder_ / ".mpd.sock"),
      pidPath_(folder_ / ".mpd.pid"),
      fixturePath_(folder_ / ".fake-mpd-status.json") {}

FakeDaemon::Answer FakeDaemon::answer(const std::string& request, const fs::path& fixture) {
  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(request);
  } catch (const nlohmann::json::exception&) {
    return {errorReply(nullptr, -32700, "Parse error").dump() + "\n", "(unreadable) -> error -32700"};
  }
  // The id is echoed as given, or as null when it is absent or the request is not an object.
  const nlohmann::json id = parsed.is_object() && parsed.contains("id") ? parsed["id"] : nlohmann::json(nullptr);
  if (!parsed.is_object() || !parsed.contains("method") || !parsed["method"].is_string()) {
    return {errorReply(id, -32600, "Invalid Request").dump() + "\n", "(no method) -> error -32600"};
  }
  const std::string method = parsed["method"].get<std::string>();
  if (method != "mpd.status") {
    return {errorReply(id, -32601, "Method not found").dump() + "\n", method + " -> error -32601"};
  }
  nlohmann::json status;
  try {
    status = readFixture(fixture);
  } catch (const std::exception& error) {
    return {errorReply(id, -32603, std::string("Unreadable status fixture: ") + error.what()).dump() + "\n",
            method + " -> error -32603"};
  }
  nlohmann::ordered_json reply;
  reply["jsonrpc"] = "2.0";
  reply["result"] = status;
  reply["id"] = id;
  return {reply.dump() + "\n", method + " -> result"};
}

int FakeDaemon::run() {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  // The signals must be blocked before the signalfd is made, so they queue on it instead of ending
  // the process.
  if (sigprocmask(SIG_BLOCK, &stopSignals, nullptr) != 0) return 1;
  const core::FileDescriptor signals(signalfd(-1, &stopSignals, SFD_CLOEXEC));
  if (!signals.isOpen()) return 1;

  core::UnixSocket listener;
  try {
    fs::create_directories(folder_);
    // A socket left by a daemon that was killed would keep this one from listening.
    std::error_code ignored;
    // Only a socket is removed; any other file at that path is left, and listen() then fails.
    if (fs::is_socket(fs::symlink_status(socketPath_, ignored))) fs::remove(socketPath_, ignored);
    listener = core::UnixSocket::listen(socketPath_.string());
    // Written after listen() succeeds, so an existing pid file means the socket is already
    // accepting.
    core::AtomicFile::write(pidPath_, std::to_string(getpid()) + "\n");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "fake daemon cannot start: %s\n", error.what());
    if (listener.isOpen()) removeFiles();
    return 1;
  }
  say("listening on " + socketPath_.string());

  for (;;) {
    pollfd ready[2] = {{signals.get(), POLLIN, 0}, {listener.get(), POLLIN, 0}};
    if (poll(ready, 2, -1) < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "fake daemon: poll failed: %s\n", std::strerror(errno));
      removeFiles();
      return 1;
    }
    // The signal is checked first, so a pending stop wins over waiting clients.
    if (ready[0].revents & POLLIN) {
      signalfd_siginfo received{};
      const ssize_t size = read(signals.get(), &received, sizeof received);
      removeFiles();
      // A short read reports signal 0.
      say("stopping on signal " + std::to_string(size == sizeof received ? received.ssi_signo : 0));
      return 0;
    }
    if (ready[1].revents & POLLIN) serveOne(listener);
  }
}

void FakeDaemon::serveOne(core::UnixSocket& listener) const {
  try {
    core::UnixSocket client = listener.accept();
    client.setTimeouts(clientTimeout, clientTimeout);
    const std::optional<std::string> request = readRequest(client);
    if (!request) {
      say("request too long, dropped");
      return;
    }
    const Answer answer = FakeDaemon::answer(*request, fixturePath_);
    say("request " + answer.summary);
    std::size_t offset = 0;
    // Loops until the whole reply is sent; a send of 0 bytes ends it early.
    while (offset < answer.reply.size()) {
      const std::size_t sent = client.send(answer.reply.data() + offset, answer.reply.size() - offset);
      if (sent == 0) break;
      offset += sent;
    }
  } catch (const std::system_error& error) {
    // A client that went away or stalled costs only its own request.
    say(std::string("request failed: ") + error.what());
  }
}

// Errors are ignored, so files that are already gone do no harm.
void FakeDaemon::removeFiles() const {
  std::error_code ignored;
  fs::remove(pidPath_, ignored);
  fs::remove(socketPath_, ignored);
}

}  // namespace pelk::fakes
