#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Sources/Realtime/OlderClient/RealtimeClient.h"
#include "Tests/Sources/Realtime/OlderClient/InMemoryTransport.h"
#include "Tests/Sources/Realtime/OlderClient/OlderClientTest.h"

namespace pelk::realtime::older::test {

// Log lines of a client, as its logger received them (copies share the list).
struct LogLines {
  struct State {
    std::mutex mutex;
    std::vector<std::string> lines;
  };
  std::shared_ptr<State> state = std::make_shared<State>();

  RealtimeClient::Logger logger() const {
    return [state = state](const std::string& line) {
      std::lock_guard lock(state->mutex);
      state->lines.push_back(line);
    };
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(state->mutex);
    return state->lines;
  }
  // The lines that hold `text`.
  std::vector<std::string> containing(const std::string& text) const {
    std::vector<std::string> found;
    for (const auto& line : lines()) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }
};

// A client over in-memory connections on the manual clock, its log recorded.
class ClientTest : public OlderClientTest {
 protected:
  void SetUp() override {
    client = RealtimeClient::make("ws://realtime.test/socket", {}, transports.factory(), nullptr);
    client->setLogger(log.logger());
  }

  // Connects and lets the server accept the connection.
  core::awaitable<void> open() {
    client->connect();
    co_await settle();
    transports.last()->open();
    co_await settle();
  }

  InMemoryTransports transports;
  LogLines log;
  std::shared_ptr<RealtimeClient> client;
};

}  // namespace pelk::realtime::older::test
