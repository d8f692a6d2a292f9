#pragma once

#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace pelk::fakes {

// What the fake HTTP API knows, kept in the wire shapes (snake_case keys) so a test can set any
// document, including ones the client should refuse to decode. The API routes read and change it
// (PATCH "/v1/account" renames, marking read stamps "read_at", reactions are added and removed).
struct FakeAPIData {
  // The share-feed and workspace documents of one organisation.
  struct Organization {
    nlohmann::json spaces = nlohmann::json::array();
    nlohmann::json collabSessions = nlohmann::json::array();
    nlohmann::json notifications = nlohmann::json::array();  // shared with the user ("for you")
    nlohmann::json sharedByYou = nlohmann::json::array();    // the user's own shares (role=actor)
  };

  std::string userId = "user-ada";  // who reacts when the client adds a reaction
  nlohmann::json account = nlohmann::json::object();        // {"email", "display_name"}
  nlohmann::json organizations = nlohmann::json::array();   // memberships {"org": {...}, "role"}
  std::map<std::string, Organization> organizationData;     // by organisation id

  // Ada's account with one organisation "org-ada" holding a space with a project, an in-progress
  // call with one person in it, two shares for her (one unread, with a reaction) and one by her.
  static FakeAPIData sample();

  // The time now in the documents' timestamp form ("2025-01-15T11:00:00Z"), for the stamps the
  // routes write.
  static std::string timestampNow();

  // {"userId", "account", "organizations", "organizationData": {id: {"spaces", "collabSessions",
  // "notifications", "sharedByYou"}}}; fromJSON throws std::invalid_argument on another shape.
  nlohmann::json toJSON() const;
  static FakeAPIData fromJSON(const nlohmann::json& document);
};

}  // namespace pelk::fakes
