/*
 * Answers the "/__fake/..." requests of the fake channel server. answerChannelControl wraps route
 * and turns any exception from parsing or validation into a 400 JSON reply. route dispatches on
 * path and method and takes the shared state's mutex around each read or write of its fields. GET
 * routes report what the state recorded. POST routes replace a script or setting, or queue a job
 * on every session through forEachSession. A request that matches no route yields an empty
 * optional, so the caller can answer it another way.
 */
#include "Tests/Fakes/FakeChannelControlRoutes.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

#include "Tests/Fakes/ChannelCodec.h"
#include "Tests/Fakes/ChannelSession.h"
#include "Tests/Fakes/FakeChannelServerState.h"

namespace pelk::fakes::detail {

namespace {

using nlohmann::json;

// Every successful control route answers 200 with a JSON body: an empty object unless the route
// returns data.
ScriptedReply ok(json body = json::object()) { return ScriptedReply::json(200, body.dump()); }

// "kind" is required and must be one of four names. "reason" and "alsoSystem" keep JoinScript's
// defaults when absent. held is never read from the body, so a script set over HTTP always answers
// at once.
JoinScript joinScriptFrom(const json& body) {
  JoinScript script;
  auto kind = body.at("kind").get<std::string>();
  if (kind == "reply") script.kind = JoinScript::Kind::reply;
  else if (kind == "systemAck") script.kind = JoinScript::Kind::systemAck;
  else if (kind == "error") script.kind = JoinScript::Kind::error;
  else if (kind == "silent") script.kind = JoinScript::Kind::silent;
  else throw std::invalid_argument("unknown join kind: " + kind);
  script.reason = body.value("reason", script.reason);
  script.alsoSystem = body.value("alsoSystem", script.alsoSystem);
  // A null or absent confirmedBindings leaves the optional empty, so the requested bindings are
  // confirmed; any value other than a list is rejected with a 400.
  if (auto confirmed = body.find("confirmedBindings"); confirmed != body.end() && !confirmed->is_null()) {
    if (!confirmed->is_array()) throw std::invalid_argument("confirmedBindings must be a list");
    script.confirmedBindings = *confirmed;
  }
  return script;
}

HeartbeatScript heartbeatScriptFrom(const json& body) {
  // at() throws when "kind" is missing and get() throws when it is not a string; both end in a 400
  // through answerChannelControl.
  auto kind = body.at("kind").get<std::string>();
  if (kind == "ok") return HeartbeatScript::ok;
  if (kind == "error") return HeartbeatScript::error;
  if (kind == "silent") return HeartbeatScript::silent;
  throw std::invalid_argument("unknown heartbeat kind: " + kind);
}

json framesJSON(const ChannelFrameLog& log) {
  json frames = json::array();
  for (const auto& frame : log.frames()) {
    // Frames that did not decode come out as null. Decoded ones are re-encoded in object form and
    // parsed back, so the reply shows object JSON whichever wire form the client used.
    json message = frame.message ? json::parse(encode(*frame.message, ChannelWireFormat::object)) : json();
    frames.push_back({{"text", frame.text}, {"message", message}});
  }
  return frames;
}

std::optional<ScriptedReply> route(const std::shared_ptr<FakeChannelServerState>& state,
                                   const RecordedRequest& request) {
  const auto& method = request.method;
  auto path = request.path();
  // Parsed only for POST routes. An empty body counts as {}, so routes that need no fields accept
  // it.
  auto body = [&] { return request.body.empty() ? json::object() : json::parse(request.body); };

  if (path == "/__fake/frames" && method == "GET") return ok(framesJSON(state->log));
  if (path == "/__fake/frames" && method == "DELETE") {
    state->log.clear();
    return ok();
  }
  if (path == "/__fake/upgrades" && method == "GET") {
    std::lock_guard lock(state->mutex);
    json upgrades = json::array();
    for (const auto& upgrade : state->upgrades) upgrades.push_back({{"target", upgrade.target}, {"headers", upgrade.headers}});
    return ok(upgrades);
  }
  if (path == "/__fake/access-tokens" && method == "GET") {
    std::lock_guard lock(state->mutex);
    json tokens = json::array();
    for (const auto& token : state->accessTokens) tokens.push_back(token ? json(*token) : json());
    return ok(tokens);
  }
  if (path == "/__fake/client-closes" && method == "GET") {
    std::lock_guard lock(state->mutex);
    json closes = json::array();
    for (const auto& close : state->clientCloses) closes.push_back({{"code", close.code}, {"reason", close.reason}});
    return ok(closes);
  }
  // Only POST control routes pass this point. Anything else, such as a GET of an unknown control
  // path, returns nullopt and answerHTTP gives 404.
  if (method != "POST" || !path.starts_with("/__fake/")) return std::nullopt;

  json given = body();
  if (path == "/__fake/refuse") {
    auto status = given.value("status", json());
    std::lock_guard lock(state->mutex);
    // A null or absent status clears the refusal, so upgrades are accepted again; a number makes
    // upgrade answer with that status.
    state->refusal = status.is_null() ? std::nullopt : std::optional(status.get<unsigned>());
  } else if (path == "/__fake/join-script") {
    // Parsed before the lock is taken, so a malformed body throws and leaves the state untouched.
    auto script = joinScriptFrom(given);
    std::lock_guard lock(state->mutex);
    state->joinScript = script;
  } else if (path == "/__fake/heartbeat-script") {
    auto script = heartbeatScriptFrom(given);
    std::lock_guard lock(state->mutex);
    state->heartbeatScript = script;
  } else if (path == "/__fake/echo") {
    bool echo = given.at("echo").get<bool>();
    std::lock_guard lock(state->mutex);
    state->echoBroadcasts = echo;
  } else if (path == "/__fake/presence-tracking") {
    bool tracking = given.at("tracking").get<bool>();
    std::lock_guard lock(state->mutex);
    state->presenceTracking = tracking;
  } else if (path == "/__fake/broadcast-reply") {
    std::optional<ScriptedReply> reply;
    // A null or empty body restores the default 202. Otherwise "status" is required and "body"
    // defaults to {}.
    if (!given.is_null() && !given.empty()) {
      reply = ScriptedReply::json(given.at("status").get<unsigned>(), given.value("body", json::object()).dump());
    }
    std::lock_guard lock(state->mutex);
    state->broadcastReply = std::move(reply);
  } else if (path == "/__fake/send") {
    // The body is re-serialised and decoded in object form; a body that is not a channel message
    // gets 400 and nothing is sent.
    auto message = decode(given.dump(), ChannelWireFormat::object);
    if (!message) throw std::invalid_argument("not a channel message");
    // forEachSession posts the job to the I/O thread, so the 200 reply only means the send is
    // queued, not delivered.
    forEachSession(state, [message = *message](ChannelSession& session) { session.send(message); });
  } else if (path == "/__fake/change") {
    auto topic = given.at("topic").get<std::string>();
    auto type = given.at("type").get<std::string>();
    auto table = given.at("table").get<std::string>();
    auto record = given.value("record", json::object());
    auto oldRecord = given.value("old_record", json::object());
    forEachSession(state, [=](ChannelSession& session) { session.emitChange(topic, type, table, record, oldRecord); });
  } else if (path == "/__fake/close") {
    auto code = given.at("code").get<std::uint16_t>();
    auto reason = given.value("reason", std::string());
    forEachSession(state, [=](ChannelSession& session) { session.close(code, reason); });
  } else if (path == "/__fake/drop") {
    forEachSession(state, [](ChannelSession& session) { session.drop(); });
  } else {
    return std::nullopt;
  }
  return ok();
}

}  // namespace

std::optional<ScriptedReply> answerChannelControl(const std::shared_ptr<FakeChannelServerState>& state,
                                                  const RecordedRequest& request) {
  try {
    // Every std::exception from route becomes a 400 with its message under "error", including
    // nlohmann's parse, type and missing-key errors.
    return route(state, request);
  } catch (const std::exception& error) {
    return ScriptedReply::json(400, json{{"error", error.what()}}.dump());
  }
}

}  // namespace pelk::fakes::detail
