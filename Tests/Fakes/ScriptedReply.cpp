/*
 * Factory functions for common scripted replies, each filling status, headers, body and the stall
 * flag in declaration order; heldMidBody builds on text and then sets where the body is held.
 */
#include "Tests/Fakes/ScriptedReply.h"

namespace pelk::fakes {

ScriptedReply ScriptedReply::json(unsigned status, std::string body) {
  return {status, {{"Content-Type", "application/json"}}, std::move(body), false};
}

ScriptedReply ScriptedReply::text(unsigned status, std::string body, std::string contentType) {
  return {status, {{"Content-Type", std::move(contentType)}}, std::move(body), false};
}

ScriptedReply ScriptedReply::redirect(std::string location) {
  // A redirect carries an empty body and no Content-Type.
  return {302, {{"Location", std::move(location)}}, {}, false};
}

ScriptedReply ScriptedReply::stalled() { return {200, {}, {}, true}; }

ScriptedReply ScriptedReply::heldMidBody(unsigned status, std::string body, std::size_t sentBytes,
                                         std::string contentType) {
  ScriptedReply reply = text(status, std::move(body), std::move(contentType));
  reply.bodyHeldAfter = sentBytes;
  return reply;
}

}  // namespace pelk::fakes
