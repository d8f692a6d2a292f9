/*
 * Chooses the reply to each request of the fake service under the state's lock. Control routes go
 * to FakeControlRoutes; other requests pass the length check and then any one-shot script. After
 * that the path picks the sign-in redirect, the token refresh, the bearer-checked API
 * (FakeAPIRoutes, whose row changes go out through the state) or a web page. A persistent reply
 * stands in for a route's own answer only after that route's checks pass, and anything unmatched
 * gets 404.
 */
#include "Tests/Fakes/FakeServiceRoutes.h"

#include <nlohmann/json.hpp>

#include "Tests/Fakes/FakeAPIRoutes.h"
#include "Tests/Fakes/FakeControlRoutes.h"
#include "Tests/Fakes/WebAppPages.h"

namespace pelk::fakes::detail {

using nlohmann::json;

namespace {

ScriptedReply error(unsigned status, const char* message) {
  return ScriptedReply::json(status, json{{"error", message}}.dump());
}

bool carriesBearer(const RecordedRequest& request, const std::optional<std::string>& token) {
  auto header = request.header("Authorization");
  return token && header && *header == "Bearer " + *token;
}

// Takes the next queued outcome, or uses a default-constructed RefreshOutcome when the queue is
// empty; a success stores its token as the current access token, so the API accepts it from then
// on.
ScriptedReply answerRefresh(FakeServiceState& state) {
  RefreshOutcome outcome;
  if (!state.refreshOutcomes.empty()) {
    outcome = std::move(state.refreshOutcomes.front());
    state.refreshOutcomes.pop_front();
  }
  using Kind = RefreshOutcome::Kind;
  switch (outcome.kind) {
    case Kind::success: {
      std::string token = outcome.accessToken ? *outcome.accessToken : state.issueAccessToken();
      state.accessToken = token;
      return ScriptedReply::json(200, json{{"accessToken", token}}.dump());
    }
    case Kind::unauthorized:
      return error(401, "Refresh token rejected");
    case Kind::forbidden:
      return error(403, "Device access revoked");
    case Kind::serverError:
      return error(500, "Internal server error");
    case Kind::badBody:
      // badBody sends its own body text, or "{}" when it has none, still with status 200.
      return ScriptedReply::json(200, outcome.body.value_or("{}"));
    case Kind::stall:
      return ScriptedReply::stalled();
  }
  // Reached only for a kind outside the enumerators handled above.
  return error(500, "Internal server error");
}

// A request whose method carries a body, sent without saying how long that body is.
bool lacksLength(const RecordedRequest& request) {
  const bool expectsBody = request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
  return expectsBody && !request.header("Content-Length") && !request.header("Transfer-Encoding");
}

}  // namespace

bool FakeServiceRoutes::isControl(const RecordedRequest& request) {
  // A target shorter than eight characters compares unequal, so it is never a control route.
  return request.target.compare(0, 8, "/__fake/") == 0;
}

ScriptedReply FakeServiceRoutes::answer(FakeServiceState& state, const RecordedRequest& request) {
  // Control routes come first, so neither the length check nor any scripted reply ever touches
  // them.
  if (isControl(request)) return FakeControlRoutes::answer(state, request);
  // What the service's front end does, before anything behind it sees the request.
  if (lacksLength(request)) return error(411, "Length required");
  if (auto scripted = state.takeOneShotReply(request)) return std::move(*scripted);

  const std::string path = request.path();
  if (path == "/api/v1/desktop-login") {
    if (request.method != "GET") return error(405, "Method not allowed");
    // A persistent reply here replaces the redirect and leaves the identity's tokens unapplied.
    if (auto* reply = state.persistentReply(request)) return *reply;
    // The real pages sign the user in first; here the fake identity is signed in at once.
    state.applyIdentity(state.identity);
    return ScriptedReply::redirect(state.identity.callbackURL());
  }
  if (path == "/api/v1/device-refresh") {
    if (request.method != "POST") return error(405, "Method not allowed");
    // The bearer check comes before the persistent reply, so a test scripting this route must
    // still send the current refresh token.
    if (!carriesBearer(request, state.refreshToken)) return error(401, "Invalid refresh token");
    if (auto* reply = state.persistentReply(request)) return *reply;
    return answerRefresh(state);
  }
  if (path.compare(0, 5, "/api/") == 0) {
    if (!carriesBearer(request, state.accessToken)) return error(401, "Unauthorized");
    if (auto* reply = state.persistentReply(request)) return *reply;
    std::vector<DataChange> changes;
    ScriptedReply reply = FakeAPIRoutes::answer(state.data, request, changes);
    // Published while the lock is held, in the order the route made the changes.
    state.publish(changes);
    return reply;
  }
  // Outside /api/, a persistent reply can replace a page or the 404.
  if (auto* reply = state.persistentReply(request)) return *reply;
  if (request.method == "GET") {
    if (auto page = WebAppPages::page(path)) return ScriptedReply::text(200, std::move(*page), "text/html; charset=utf-8");
  }
  return error(404, "Not found");
}

}  // namespace pelk::fakes::detail
