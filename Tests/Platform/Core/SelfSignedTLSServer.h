#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace pelk::test {

// A TLS listener on 127.0.0.1 whose certificate (for "127.0.0.1") is self-signed, so no client
// that verifies certificates against the system store may talk to it. Runs on the program's I/O
// executor; the destructor stops it.
class SelfSignedTLSServer {
 public:
  SelfSignedTLSServer();
  ~SelfSignedTLSServer();
  SelfSignedTLSServer(const SelfSignedTLSServer&) = delete;
  SelfSignedTLSServer& operator=(const SelfSignedTLSServer&) = delete;

  // "https://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path) const;

  struct State;  // opaque; shared with the connections

 private:
  std::shared_ptr<State> state_;
  unsigned short port_ = 0;
};

}  // namespace pelk::test
