/*
 * Serves one scripted connection on a thread of its own. serve() waits on both the listener and a
 * stop pipe. If a client connects, it plays the steps in order, gathering read bytes in request_.
 * openGate() releases an awaitGate step, and finish() writes the stop byte and joins. With no
 * client it therefore returns at once; otherwise it waits for the script to end. The destructor
 * calls both, then removes the socket file.
 */
#include "Tests/Pelk/Sync/ScriptedSocketServer.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <system_error>

namespace pelk::test {

namespace {

constexpr std::chrono::seconds hangGuard{20};

}  // namespace

ScriptedSocketServer::ScriptedSocketServer(const std::filesystem::path& path, std::vector<Step> script)
    : path_(path), script_(std::move(script)), listener_(core::UnixSocket::listen(path.string())) {
  int stop[2];
  if (pipe2(stop, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  stopRead_ = core::FileDescriptor(stop[0]);
  stopWrite_ = core::FileDescriptor(stop[1]);
  // Started last, once the stop pipe exists, because serve() polls its read end.
  thread_ = std::thread([this] { serve(); });
}

ScriptedSocketServer::~ScriptedSocketServer() {
  // Opening the gate first lets a script parked in awaitGate end instead of waiting out the guard.
  openGate();
  finish();
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

void ScriptedSocketServer::openGate() {
  // A promise's value can be set only once; the flag makes repeated calls harmless.
  if (!gateOpened_) gate_.set_value();
  gateOpened_ = true;
}

void ScriptedSocketServer::finish() {
  if (!thread_.joinable()) return;
  // The byte matters only while serve() is still polling; once a client is accepted, join waits
  // for the whole script.
  const char stop = 's';
  (void)::write(stopWrite_.get(), &stop, 1);
  thread_.join();
}

void ScriptedSocketServer::serve() {
  pollfd ready[2] = {{listener_.get(), POLLIN, 0}, {stopRead_.get(), POLLIN, 0}};
  // Blocks with no timeout until a client connects or the stop pipe turns readable, retrying after
  // EINTR.
  while (::poll(ready, 2, -1) < 0) {
    if (errno != EINTR) return;
  }
  // A stop byte without a client ends the thread before anything is accepted, so connections_
  // stays 0.
  if (!(ready[0].revents & POLLIN)) return;
  core::UnixSocket client = listener_.accept();
  ++connections_;
  // A client that fails its test must not leave this thread waiting for ever.
  client.setTimeouts(hangGuard, hangGuard);
  try {
    play(client);
  } catch (const std::system_error&) {
    // The client closed or stopped reading: what it saw is what the test checks.
  }
}

void ScriptedSocketServer::play(core::UnixSocket& client) {
  char buffer[4096];
  for (const Step& step : script_) {
    switch (step.kind) {
      case Step::Kind::readLine:
        // request_ accumulates across steps; reading stops once the collected bytes end in a line
        // feed, or when receive returns 0 because the client closed.
        while (request_.empty() || request_.back() != '\n') {
          const std::size_t received = client.receive(buffer, sizeof buffer);
          if (received == 0) break;
          request_.append(buffer, received);
        }
        break;
      case Step::Kind::send:
        for (std::size_t offset = 0; offset < step.bytes.size();) {
          const std::size_t sent = client.send(step.bytes.data() + offset, step.bytes.size() - offset);
          if (sent == 0) return;
          offset += sent;
        }
        break;
      case Step::Kind::awaitDrained: {
        const auto deadline = std::chrono::steady_clock::now() + hangGuard;
        int unread = 0;
        // SIOCOUTQ reports bytes still queued for the peer; each pass sleeps 1 ms until none
        // remain, the ioctl fails, or the guard expires.
        while (::ioctl(client.get(), SIOCOUTQ, &unread) == 0 && unread > 0 &&
               std::chrono::steady_clock::now() < deadline) {
          ::poll(nullptr, 0, 1);
        }
        break;
      }
      case Step::Kind::awaitGate:
        // wait_for returns after the guard even if the gate never opens, and the script then goes
        // on.
        gateOpen_.wait_for(hangGuard);
        break;
      case Step::Kind::run:
        step.action();
        break;
      case Step::Kind::holdOpen:
        // Discards whatever the client sends until receive returns 0.
        while (client.receive(buffer, sizeof buffer) != 0) {
        }
        break;
    }
  }
}

}  // namespace pelk::test
