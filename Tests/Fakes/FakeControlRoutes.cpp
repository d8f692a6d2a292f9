/*
 * Answers the scripting requests that reach the fake service under "/__fake/...", reading and
 * changing the shared FakeServiceState. answer() passes each request to route(), which picks a
 * handler by exact path and method and returns 404 for anything else. Handlers parse the JSON body
 * and throw std::invalid_argument on bad input; answer() turns that, or any nlohmann::json error,
 * into a 400 reply whose "error" is the message. Because the caller holds state.mutex, each
 * route's reads and writes happen as one step against other requests.
 */
#include "Tests/Fakes/FakeControlRoutes.h"

#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "Tests/Fakes/FakeDataChanges.h"

namespace pelk::fakes::detail {

using nlohmann::json;

namespace {

// Every control reply carries a JSON body, serialised here and passed to ScriptedReply::json with
// the given status.
ScriptedReply reply(unsigned status, const json& body) { return ScriptedReply::json(status, body.dump()); }
ScriptedReply ok() { return reply(200, {{"ok", true}}); }

// A JSON null yields nullopt, which callers store to clear a field; anything but text or null is
// rejected, naming `key` in the message.
std::optional<std::string> textOrNull(const json& value, const std::string& key) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) throw std::invalid_argument("\"" + key + "\" must be text or null");
  return value.get<std::string>();
}

// Parse errors are rethrown as invalid_argument so the 400 reply reads "the body is not JSON"
// instead of the parser's own message.
json parseBody(const RecordedRequest& request) {
  try {
    return json::parse(request.body);
  } catch (const json::exception&) {
    throw std::invalid_argument("the body is not JSON");
  }
}

json parseObjectBody(const RecordedRequest& request) {
  json body = parseBody(request);
  if (!body.is_object()) throw std::invalid_argument("the body must be a JSON object");
  return body;
}

// Starts from a copy of the current identity, so keys absent from the body keep their values and
// the whole identity is applied in one applyIdentity call.
ScriptedReply setIdentity(FakeServiceState& state, const RecordedRequest& request) {
  json body = parseObjectBody(request);
  SignInIdentity identity = state.identity;
  const std::pair<const char*, std::optional<std::string>*> fields[] = {
      {"token", &identity.token},
      {"refreshToken", &identity.refreshToken},
      {"email", &identity.email},
      {"displayName", &identity.displayName},
      {"refreshExpiresAt", &identity.refreshExpiresAt},
  };
  // For example, {"email":null} clears only the email and leaves the token and the other fields as
  // they were.
  for (auto& [key, field] : fields) {
    if (body.contains(key)) *field = textOrNull(body[key], key);
  }
  state.applyIdentity(std::move(identity));
  return ok();
}

ScriptedReply setTokens(FakeServiceState& state, const RecordedRequest& request) {
  json body = parseObjectBody(request);
  // The outer optional records whether the key was present and the inner one whether it was null,
  // so absent leaves a token alone and null clears it.
  std::optional<std::optional<std::string>> access, refresh;
  if (body.contains("accessToken")) access = textOrNull(body["accessToken"], "accessToken");
  if (body.contains("refreshToken")) refresh = textOrNull(body["refreshToken"], "refreshToken");
  // Both keys are checked before either is stored, so a bad "refreshToken" also leaves the access
  // token unchanged.
  if (access) state.accessToken = *access;
  if (refresh) state.refreshToken = *refresh;
  return ok();
}

ScriptedReply addRefreshOutcomes(FakeServiceState& state, const RecordedRequest& request) {
  json body = parseBody(request);
  if (!body.is_array()) throw std::invalid_argument("the body must be a list of refresh outcomes");
  std::vector<RefreshOutcome> outcomes;
  // All items are converted first; if fromJSON throws on any item, none are appended to the queue.
  for (const auto& item : body) outcomes.push_back(RefreshOutcome::fromJSON(item));
  for (auto& outcome : outcomes) state.refreshOutcomes.push_back(std::move(outcome));
  return ok();
}

ScriptedReply addReply(FakeServiceState& state, const RecordedRequest& request) {
  json body = parseObjectBody(request);
  if (!body.contains("method") || !body["method"].is_string() || !body.contains("target") ||
      !body["target"].is_string()) {
    throw std::invalid_argument("\"method\" and \"target\" are required texts");
  }
  ScriptedReply scripted;
  // Defaults to 200; anything outside 100 to 999 is rejected.
  scripted.status = body.value("status", 200u);
  if (scripted.status < 100 || scripted.status > 999) throw std::invalid_argument("\"status\" is out of range");
  scripted.stall = body.value("stall", false);
  // A text body is sent as written; any other non-null JSON value is serialised and labelled
  // application/json; a null or absent "body" leaves the body empty.
  if (auto it = body.find("body"); it != body.end() && !it->is_null()) {
    if (it->is_string()) {
      scripted.body = it->get<std::string>();
    } else {
      scripted.body = it->dump();
      scripted.headers.emplace_back("Content-Type", "application/json");
    }
  }
  if (auto it = body.find("headers"); it != body.end()) {
    if (!it->is_object()) throw std::invalid_argument("\"headers\" must be an object of texts");
    for (const auto& item : it->items()) {
      const std::string name = item.key();
      const auto& value = item.value();
      if (!value.is_string()) throw std::invalid_argument("\"headers\" must be an object of texts");
      // A header given here replaces an earlier one of exactly the same name, including the
      // Content-Type added just above.
      std::erase_if(scripted.headers, [&](const auto& header) { return header.first == name; });
      scripted.headers.emplace_back(name, value.get<std::string>());
    }
  }
  ScriptEntry entry{body["method"].get<std::string>(), body["target"].get<std::string>(), std::move(scripted)};
  (body.value("persistent", false) ? state.persistentReplies : state.oneShotReplies).push_back(std::move(entry));
  return ok();
}

json requestLog(const FakeServiceState& state) {
  json list = json::array();
  for (const auto& recorded : state.log) {
    json headers = json::array();
    // Headers are listed as [name, value] pairs, keeping their order and any repeated names.
    for (const auto& [name, value] : recorded.headers) headers.push_back({name, value});
    list.push_back(
        {{"method", recorded.method}, {"target", recorded.target}, {"headers", headers}, {"body", recorded.body}});
  }
  return list;
}

ScriptedReply applyChange(FakeServiceState& state, const RecordedRequest& request) {
  json body = parseObjectBody(request);
  for (const char* key : {"type", "table"}) {
    if (!body.contains(key) || !body[key].is_string()) {
      throw std::invalid_argument(std::string("\"") + key + "\" must be text");
    }
  }
  // "record" defaults to an empty object when it is absent.
  DataChange change{body["type"].get<std::string>(), body["table"].get<std::string>(),
                    body.value("record", json::object())};
  auto changes = FakeDataChanges::apply(state.data, change);
  // The changes that apply() reports are published and then echoed back to the caller, each with
  // its old_record.
  state.publish(changes);
  json published = json::array();
  for (const auto& made : changes) {
    published.push_back(
        {{"type", made.type}, {"table", made.table}, {"record", made.record}, {"old_record", made.oldRecord}});
  }
  return reply(200, {{"changes", published}});
}

ScriptedReply setAccessTokenForm(FakeServiceState& state, const RecordedRequest& request) {
  json body = parseObjectBody(request);
  // A missing "form" becomes JSON null, which matches neither name and so gets the 400.
  auto form = body.value("form", json());
  if (form == "plain") {
    state.setAccessTokenForm(AccessTokenForm::plain);
  } else if (form == "jwt") {
    state.setAccessTokenForm(AccessTokenForm::jwt);
  } else {
    throw std::invalid_argument("\"form\" must be \"plain\" or \"jwt\"");
  }
  return ok();
}

json optionalText(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

ScriptedReply route(FakeServiceState& state, const RecordedRequest& request) {
  const std::string path = request.path();
  const std::string& method = request.method;
  if (path == "/__fake/refresh-outcomes" && method == "POST") return addRefreshOutcomes(state, request);
  if (path == "/__fake/identity" && method == "POST") return setIdentity(state, request);
  if (path == "/__fake/tokens" && method == "POST") return setTokens(state, request);
  if (path == "/__fake/replies" && method == "POST") return addReply(state, request);
  // Clears both one-shot and persistent replies together.
  if (path == "/__fake/replies" && method == "DELETE") {
    state.oneShotReplies.clear();
    state.persistentReplies.clear();
    return ok();
  }
  if (path == "/__fake/release-stalled" && method == "POST") {
    return reply(200, {{"released", state.releaseStalled()}});
  }
  if (path == "/__fake/requests" && method == "GET") return reply(200, requestLog(state));
  if (path == "/__fake/requests" && method == "DELETE") {
    state.log.clear();
    return ok();
  }
  if (path == "/__fake/changes" && method == "POST") return applyChange(state, request);
  if (path == "/__fake/access-token-form" && method == "POST") return setAccessTokenForm(state, request);
  if (path == "/__fake/data" && method == "GET") return reply(200, state.data.toJSON());
  if (path == "/__fake/data" && method == "PUT") {
    // Replaces the whole data set with the parsed body; the previous data is not merged in.
    state.data = FakeAPIData::fromJSON(parseBody(request));
    return ok();
  }
  if (path == "/__fake/state" && method == "GET") {
    return reply(200, {{"accessToken", optionalText(state.accessToken)},
                       {"refreshToken", optionalText(state.refreshToken)},
                       {"pendingRefreshOutcomes", state.refreshOutcomes.size()},
                       {"stalled", state.heldCount()}});
  }
  // Any path or method not matched above ends here, so a wrong method on a known path also gets
  // 404.
  return reply(404, {{"error", "No such control route"}});
}

}  // namespace

// Only invalid_argument and nlohmann::json errors become 400 replies; any other exception leaves
// this function.
ScriptedReply FakeControlRoutes::answer(FakeServiceState& state, const RecordedRequest& request) {
  try {
    return route(state, request);
  } catch (const std::invalid_argument& error) {
    return reply(400, {{"error", error.what()}});
  } catch (const json::exception& error) {
    return reply(400, {{"error", error.what()}});
  }
}

}  // namespace pelk::fakes::detail
