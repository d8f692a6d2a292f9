#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Core/Asio.h"
#include "Tests/Fakes/AccessTokenIssuer.h"
#include "Tests/Fakes/DataChange.h"
#include "Tests/Fakes/DataChangeSink.h"
#include "Tests/Fakes/FakeAPIData.h"
#include "Tests/Fakes/RecordedRequest.h"
#include "Tests/Fakes/RefreshOutcome.h"
#include "Tests/Fakes/ScriptedReply.h"
#include "Tests/Fakes/SignInIdentity.h"

namespace pelk::fakes {

namespace detail {
struct FakeServiceState;
}

// The service on 127.0.0.1, for tests and for trying the client with the "local" backend
// (devServerPort = port()): the web application at "/", the HTTP API at "/api", on one port,
// plain HTTP/1.1 with keep-alive. It serves on the runtime's I/O thread (core::ioExecutor()).
//
// Routes (targets as the server sees them):
//   GET  /api/v1/desktop-login[?anything]  302 to identity().callbackURL(); makes the identity's
//                                          tokens the current ones
//   POST /api/v1/device-refresh            "Authorization: Bearer <refresh token>" (else 401), then
//                                          the next queued RefreshOutcome, or 200
//                                          {"accessToken": "access-N"} with N counting on (a JSON
//                                          Web Token numbered N with AccessTokenForm::jwt)
//   GET|PATCH /api/v1/account, GET /api/v1/organizations, and under /api/v1/organizations/<org>/:
//     GET spaces, GET collab-sessions?status=in_progress, GET share-notifications?limit=10[&role=actor],
//     GET share-notifications/unread-count, PATCH share-notifications/read-all,
//     PATCH share-notifications/<id>/read, POST|DELETE share-notifications/<id>/reactions
//     ({"emoji": ...}), DELETE share-notifications/<id>
//                                          need "Authorization: Bearer <access token>" (else 401);
//                                          answered from data() in the service's reply shapes; the
//                                          rows they change are published (see "Live changes")
//   GET  /, /welcome                       a small HTML page
//
// Control routes, for the standalone program (never recorded in the request log; replies are JSON,
// 400 {"error": ...} on a malformed request):
//   POST   /__fake/refresh-outcomes  body: list of RefreshOutcome::fromJSON forms; appended
//   POST   /__fake/identity          body: object with any of "token", "refreshToken", "email",
//                                    "displayName", "refreshExpiresAt" (null removes the item)
//   POST   /__fake/tokens            body: {"accessToken": text|null, "refreshToken": text|null}
//                                    (keys present are set; null accepts none)
//   POST   /__fake/replies           body: {"method", "target", "status" (200), "headers" {name: value},
//                                    "body" (text as is, any other JSON serialised as
//                                    "application/json"), "stall" (false), "persistent" (false)}
//   DELETE /__fake/replies           forgets every scripted reply
//   POST   /__fake/release-stalled   releases every held request; replies {"released": n}
//   GET    /__fake/requests          the request log: [{"method", "target", "headers": [[name, value]...], "body"}]
//   DELETE /__fake/requests          empties the log
//   GET    /__fake/data, PUT /__fake/data   the API data in FakeAPIData::toJSON form
//   GET    /__fake/state             {"accessToken", "refreshToken", "pendingRefreshOutcomes", "stalled"}
//   POST   /__fake/access-token-form body: {"form": "plain"|"jwt"}; see setAccessTokenForm
//   POST   /__fake/changes           body: {"type", "table", "record"}: a change another user makes,
//                                    as applyChange; replies {"changes": [{"type", "table",
//                                    "record", "old_record"}...]} as published
//
// Live changes: with a sink linked (setChangeSink, e.g. FakeChannelServer::changeSink()), every
// row change of the data is published there as it happens, in order: by the API routes as
// FakeAPIRoutes::answer lists, and by applyChange. setData and PUT /__fake/data publish nothing.
// Unlinked, the service works alone.
//
// A "target" given to the scripting and log members matches a request's path when it has no "?",
// and the whole target (path and query, exactly) when it has one. Requests are handled in this
// order: like the service's strict front end, a POST, PUT or PATCH that gives neither
// "Content-Length" (0 for no body) nor "Transfer-Encoding" gets 411 {"error": "Length required"};
// then the next one-shot scripted reply for the method and target; then the route, whose checks
// (bearer tokens) come before a persistent reply set with setReply. A held (stalled) request that
// is released is handled anew, from the first step; a reply held in the middle of its body
// (ScriptedReply::bodyHeldAfter) counts as held too, and released, the rest of its body follows.
//
// Thread-safety: every member may be called from any thread. Destroying the service closes the
// listener and every connection (held ones too).
class FakeService {
 public:
  // Listens on 127.0.0.1:port at once; 0 picks a free port. Throws std::system_error when the
  // port cannot be bound.
  explicit FakeService(std::uint16_t port = 0);
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  std::uint16_t port() const;
  std::string webAppURL() const;   // "http://127.0.0.1:<port>"
  std::string apiBaseURL() const;  // webAppURL() + "/api"

  // Sign-in and tokens.
  SignInIdentity identity() const;
  // The callback's items from now on; its present tokens become the current ones at once.
  void setIdentity(SignInIdentity identity);
  std::optional<std::string> accessToken() const;  // the one the API accepts; absent: none
  void setAccessToken(std::optional<std::string> token);
  std::optional<std::string> refreshToken() const;  // the one device-refresh accepts; absent: none
  void setRefreshToken(std::optional<std::string> token);

  // The form of the access tokens issued from now on (plain "access-N" by default, so tests can
  // write them out). Reissues the identity's token, when it has one, in the new form under the
  // last number issued, and makes it the current token: with `jwt` a sign-in hands the client a
  // token whose "account_id" is data().userId at the time of issue.
  void setAccessTokenForm(AccessTokenForm form);
  AccessTokenForm accessTokenForm() const;

  void enqueueRefreshOutcomes(std::vector<RefreshOutcome> outcomes);
  std::size_t pendingRefreshOutcomes() const;

  // The next request for method and target gets this reply (one-shot, first in first out, before
  // any check of the route).
  void scriptNextReply(std::string method, std::string target, ScriptedReply reply);
  // Every request for method and target that passes the route's checks gets this reply.
  void setReply(std::string method, std::string target, ScriptedReply reply);
  void clearScriptedReplies();

  FakeAPIData data() const;
  void setData(FakeAPIData data);  // publishes nothing

  // Live changes. Null unlinks.
  void setChangeSink(std::shared_ptr<DataChangeSink> sink);
  // Applies a change that someone other than the client makes to the data and publishes it; see
  // FakeDataChanges::apply for what each table takes. Returns the changes as published. Throws
  // std::invalid_argument, changing and publishing nothing, when the change cannot be applied.
  std::vector<DataChange> applyChange(const DataChange& change);

  // Held requests.
  std::size_t stalledCount() const;
  std::size_t releaseStalled();  // returns how many were released
  // Resumes the awaiting task once exactly `count` requests are held (at once if they are now).
  core::awaitable<void> waitForStalled(std::size_t count) const;

  // The request log (control routes excluded).
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(std::string_view method, std::string_view target) const;
  void clearRequests();
  // Resumes the awaiting task once the log holds at least `count` matching requests; returns them.
  core::awaitable<std::vector<RecordedRequest>> waitForRequests(std::string method, std::string target,
                                                                std::size_t count) const;

 private:
  std::shared_ptr<detail::FakeServiceState> state_;
};

}  // namespace pelk::fakes
