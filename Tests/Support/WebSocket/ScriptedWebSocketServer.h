#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelk::test {

// A websocket server on 127.0.0.1 that serves one connection at a time on a thread of its own,
// answering as its script says. Records the upgrade request and every message it reads.
// Thread-safety: every member may be called from any thread; the destructor ends the thread.
class ScriptedWebSocketServer {
 public:
  enum class Script {
    echo,                // sends every message back
    refuse,              // answers the upgrade with HTTP 401
    closeOnFirst,        // closes with 4000 "bye" after the first message
    dropOnFirst,         // drops the TCP connection after the first message, with no close frame
    oversizeOnFirst,     // sends a text of 16 MiB + 1 after the first message
    silent,              // accepts the TCP connection and never answers
    mute,                // accepts the upgrade, then reads nothing (not even a close frame)
  };

  // PEM texts of the server's certificate chain and key, for wss.
  struct TLS {
    std::string certificateChain;
    std::string privateKey;
  };

  struct Upgrade {
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
  };

  explicit ScriptedWebSocketServer(Script script, std::optional<TLS> tls = std::nullopt);
  ~ScriptedWebSocketServer();
  ScriptedWebSocketServer(const ScriptedWebSocketServer&) = delete;
  ScriptedWebSocketServer& operator=(const ScriptedWebSocketServer&) = delete;

  // "ws://127.0.0.1:<port>" (or wss) followed by `target`.
  std::string url(std::string_view target) const;

  // Waits (up to a guard of two minutes) until an upgrade request has arrived.
  Upgrade firstUpgrade() const;
  // Waits (same guard) until `count` messages have arrived and returns them.
  std::vector<std::string> messages(std::size_t count) const;
  // The close code the client sent, once its close frame has been read; waits (same guard).
  int clientCloseCode() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace pelk::test
