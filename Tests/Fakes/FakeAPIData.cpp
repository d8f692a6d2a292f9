/*
 * Builds the fake API's data: a fixed sample for tests, UTC timestamps for the stamps routes
 * write, and a conversion to and from one JSON document. toJSON and fromJSON use the same keys, so
 * a document written by toJSON reads back as equal data. fromJSON checks only the outer shapes
 * (object or list) and leaves the items inside each list as they are.
 */
#include "Tests/Fakes/FakeAPIData.h"

#include <ctime>
#include <stdexcept>

namespace pelk::fakes {

using nlohmann::json;

// Shares are listed newest first (share-2, then share-1), the order the listing route returns them
// in.
FakeAPIData FakeAPIData::sample() {
  FakeAPIData data;
  data.account = {{"email", "ada@example.com"}, {"display_name", "Ada Lovelace"}};
  data.organizations = json::array({
      {{"org",
        {{"id", "org-ada"},
         {"email", "ada@example.com"},
         {"display_name", "Ada's Workspace"},
         {"account_type", "personal"},
         {"slug", "ada"}}},
       {"role", "owner"}},
  });

  Organization org;
  org.spaces = json::array({
      {{"id", "space-engines"},
       {"org_id", "org-ada"},
       {"name", "Analytical Engine"},
       {"slug", "engine"},
       {"description", "Notes on the engine"},
       {"projects",
        json::array({
            {{"project_id", "project-notes"},
             {"project_slug", "notes"},
             {"project", {{"id", "project-notes"}, {"project_name", "Notes"}, {"project_root_hash", "a1b2c3"}}}},
        })}},
  });
  // session-0 has no "space_id" or "participants", so tests also meet sessions with members left
  // out.
  org.collabSessions = json::array({
      {{"id", "session-1"},
       {"org_id", "org-ada"},
       {"space_id", "space-engines"},
       {"project_hash", "a1b2c3"},
       {"status", "in_progress"},
       {"participants",
        {{"user-charles",
          json::array({{{"display_name", "Charles Babbage"}, {"joined_at", "2025-01-15T10:00:00Z"}}})}}},
       {"created_at", "2025-01-15T10:00:00Z"}},
      {{"id", "session-0"},
       {"org_id", "org-ada"},
       {"status", "ended"},
       {"created_at", "2025-01-14T09:00:00Z"}},
  });
  // Both people appear as "actor" and "target" of the shares; Charles is the actor of the two for
  // Ada, Ada of the one she made.
  json charles = {{"display_name", "Charles Babbage"}, {"email", "charles@example.com"}};
  json ada = {{"display_name", "Ada Lovelace"}, {"email", "ada@example.com"}};
  org.notifications = json::array({
      {{"id", "share-2"},
       {"title", "Charles shared \"Difference Engine\""},
       {"body", "A space you can edit"},
       {"message", "Have a look"},
       {"resource_url", "/spaces/ada/engine/notes"},
       {"created_at", "2025-01-15T11:00:00Z"},
       {"actor", charles},
       {"target", ada},
       {"reactions", json::array()}},
      {{"id", "share-1"},
       {"title", "Charles shared \"Bernoulli numbers\""},
       {"resource_url", "/spaces/ada/engine"},
       {"read_at", "2025-01-14T12:00:00Z"},
       {"created_at", "2025-01-14T10:00:00Z"},
       {"actor", charles},
       {"target", ada},
       {"reactions",
        json::array({{{"id", "reaction-1"},
                      {"notification_id", "share-1"},
                      {"user_id", "user-ada"},
                      {"emoji", "thumbs_up"},
                      {"created_at", "2025-01-14T12:01:00Z"}}})}},
  });
  org.sharedByYou = json::array({
      {{"id", "share-3"},
       {"title", "You shared \"Notes\""},
       {"resource_url", "/spaces/ada/engine/notes"},
       {"created_at", "2025-01-13T08:00:00Z"},
       {"actor", ada},
       {"target", charles},
       {"reactions", json::array()}},
  });
  data.organizationData.emplace("org-ada", std::move(org));
  return data;
}

// gmtime_r gives UTC whatever the machine's zone, so the trailing "Z" holds; the 20 characters
// plus the terminating NUL fit in the 32-byte buffer.
std::string FakeAPIData::timestampNow() {
  std::time_t seconds = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Each organisation becomes one object under its id, holding its four lists.
json FakeAPIData::toJSON() const {
  json orgs = json::object();
  for (const auto& [id, org] : organizationData) {
    orgs[id] = {{"spaces", org.spaces},
                {"collabSessions", org.collabSessions},
                {"notifications", org.notifications},
                {"sharedByYou", org.sharedByYou}};
  }
  // userId is written too, so fromJSON restores the user who reacts.
  return {{"userId", userId}, {"account", account}, {"organizations", organizations}, {"organizationData", orgs}};
}

// A key that is absent takes its empty default, and one of the wrong kind throws; for example
// {"organizations": {}} throws "\"organizations\" must be a list".
FakeAPIData FakeAPIData::fromJSON(const json& document) {
  if (!document.is_object()) throw std::invalid_argument("the API data is an object");
  FakeAPIData data;
  // wantArray selects the check: a list when true, an object when false. The fallback is returned
  // only when the key is missing, never when its value is null.
  auto member = [&](const json& object, const char* key, json fallback, bool wantArray) {
    auto it = object.find(key);
    if (it == object.end()) return fallback;
    if (wantArray ? !it->is_array() : !it->is_object()) {
      throw std::invalid_argument(std::string("\"") + key + "\" must be " + (wantArray ? "a list" : "an object"));
    }
    return *it;
  };
  // Without "userId" the default "user-ada" stays.
  if (auto it = document.find("userId"); it != document.end()) {
    if (!it->is_string()) throw std::invalid_argument("\"userId\" must be text");
    data.userId = it->get<std::string>();
  }
  data.account = member(document, "account", json::object(), false);
  data.organizations = member(document, "organizations", json::array(), true);
  const json organizationData = member(document, "organizationData", json::object(), false);
  // JSON object keys are unique, so each id is added once and emplace never meets an existing
  // entry.
  for (const auto& [id, value] : organizationData.items()) {
    if (!value.is_object()) throw std::invalid_argument("organisation data \"" + id + "\" must be an object");
    Organization org;
    org.spaces = member(value, "spaces", json::array(), true);
    org.collabSessions = member(value, "collabSessions", json::array(), true);
    org.notifications = member(value, "notifications", json::array(), true);
    org.sharedByYou = member(value, "sharedByYou", json::array(), true);
    data.organizationData.emplace(id, std::move(org));
  }
  return data;
}

}  // namespace pelk::fakes
