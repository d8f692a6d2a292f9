#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Core/Asio.h"
#include "Platform/Core/HeaderFields.h"

namespace pelk::test {

// A small HTTP/1.1 server on 127.0.0.1 with an ephemeral port, for exercising the URL session
// over real sockets. It runs on the program's I/O executor; the handler is called there, so it
// must only touch state that is safe to share with the test thread.
class LoopbackHTTPServer {
 public:
  struct Request {
    std::string method;
    std::string target;
    core::HeaderFields headers;
    std::string body;
  };

  struct Reply {
    enum class Kind {
      complete,
      // Reads the request and never answers.
      noAnswer,
      // Sends the status line, the fields and half of the announced body, then nothing more.
      stallInBody,
    };
    int status = 200;
    core::HeaderFields headers;
    std::string body;
    Kind kind = Kind::complete;
  };

  using Handler = std::function<Reply(const Request&)>;

  explicit LoopbackHTTPServer(Handler handler);
  // Stops accepting, closes every connection and waits until the handler can no longer run.
  ~LoopbackHTTPServer();
  LoopbackHTTPServer(const LoopbackHTTPServer&) = delete;
  LoopbackHTTPServer& operator=(const LoopbackHTTPServer&) = delete;

  unsigned short port() const noexcept { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path) const;
  std::vector<Request> requests() const;

  // Resumes once `count` exchanges have stalled (noAnswer or stallInBody) in total.
  core::awaitable<void> waitForStalls(int count);
  // Resumes once the client has closed `count` stalled exchanges in total.
  core::awaitable<void> waitForAbandonedStalls(int count);

  struct State;  // opaque; shared with the connections

 private:
  std::shared_ptr<State> state_;
  unsigned short port_ = 0;
};

// A port on 127.0.0.1 on which nothing listens (it was free a moment ago).
unsigned short unusedLoopbackPort();

}  // namespace pelk::test
