#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pelk::fakes {

// A reply the fake service sends (or holds back). Every route answers with one of these, and tests
// script their own for any method and target.
struct ScriptedReply {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Hold the request without answering until the test releases it (the request is then handled
  // anew: the next scripted reply or the route's own) or the client closes the connection.
  bool stall = false;
  // Where the body is held (with `stall` false): the head and this many of the body's first bytes
  // go out, and the rest waits as a held request does, until the test releases it or the client
  // closes the connection. None: the whole reply at once.
  std::optional<std::size_t> bodyHeldAfter;

  // status with the body as "application/json".
  static ScriptedReply json(unsigned status, std::string body);
  static ScriptedReply text(unsigned status, std::string body, std::string contentType = "text/plain");
  static ScriptedReply redirect(std::string location);
  static ScriptedReply stalled();
  // `body` as text() gives it, held after its first `sentBytes`.
  static ScriptedReply heldMidBody(unsigned status, std::string body, std::size_t sentBytes,
                                   std::string contentType = "text/plain");
};

}  // namespace pelk::fakes
