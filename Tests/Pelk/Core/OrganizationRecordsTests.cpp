// Decoding of the organisation records from API reply shapes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "Pelk/Core/AccountInfo.h"
#include "Pelk/Core/CollabSession.h"
#include "Pelk/Core/OrganizationMembership.h"
#include "Pelk/Core/RecordDecodingError.h"
#include "Pelk/Core/RecordReader.h"
#include "Pelk/Core/Space.h"

namespace {

using namespace pelk;
using nlohmann::json;
using ::testing::Optional;

// get<T> goes through the records' own conversion; malformed JSON throws json::parse_error, which
// failurePath does not catch.
template <class T>
T decode(const char* text) {
  return json::parse(text).get<T>();
}

// The path of the key that made decoding fail, or "decoded" when it did not fail.
template <class T>
std::string failurePath(const char* text) {
  // Only RecordDecodingError is turned into its path; any other exception escapes and fails the
  // test, and success gives "decoded".
  try {
    decode<T>(text);
  } catch (const RecordDecodingError& error) {
    return error.path();
  }
  return "decoded";
}

TEST(OrganizationRecordsTest, MembershipWithOnlyAnOrganisationId) {
  // Only the organisation's id is given: its other fields come out as nullopt, and membership.id()
  // returns the id of the nested org.
  const auto memberships = decode<std::vector<OrganizationMembership>>(R"([{"org": {"id": "o1"}, "role": "admin"}])");
  ASSERT_EQ(memberships.size(), 1u);
  const OrganizationMembership& membership = memberships[0];
  EXPECT_EQ(membership.id(), "o1");
  EXPECT_EQ(membership.role, "admin");
  EXPECT_EQ(membership.org.email, std::nullopt);
  EXPECT_EQ(membership.org.displayName, std::nullopt);
  EXPECT_EQ(membership.org.accountType, std::nullopt);
  EXPECT_EQ(membership.org.slug, std::nullopt);
}

// Keys with no matching field, such as created_at and members, are skipped rather than failing the
// decode.
TEST(OrganizationRecordsTest, OrganisationReadsSnakeAndCamelCaseKeysAndIgnoresOthers) {
  const auto snake = decode<Organization>(
      R"({"id": "o1", "email": "a@b.c", "display_name": "Acme", "account_type": "team", "slug": "acme",
          "created_at": "2025-01-01", "members": [1, 2]})");
  EXPECT_THAT(snake.displayName, Optional(std::string("Acme")));
  EXPECT_THAT(snake.accountType, Optional(std::string("team")));
  EXPECT_THAT(snake.slug, Optional(std::string("acme")));
  EXPECT_THAT(snake.email, Optional(std::string("a@b.c")));

  const auto camel = decode<Organization>(R"({"id": "o1", "displayName": "Acme", "accountType": "team"})");
  EXPECT_THAT(camel.displayName, Optional(std::string("Acme")));
  EXPECT_THAT(camel.accountType, Optional(std::string("team")));

  // Both spellings present: the backend's own snake-case key wins.
  const auto both = decode<Organization>(R"({"id": "o1", "displayName": "camel", "display_name": "snake"})");
  EXPECT_THAT(both.displayName, Optional(std::string("snake")));
}

// A missing key and an explicit null both give nullopt, while an empty list stays an empty list,
// so it can be told apart from a missing one.
TEST(OrganizationRecordsTest, SpaceProjectsAbsentNullOrEmpty) {
  const char* base = R"("id": "s1", "org_id": "o1", "name": "Web", "slug": "web")";
  const auto without = decode<Space>((std::string("{") + base + "}").c_str());
  EXPECT_EQ(without.projects, std::nullopt);
  EXPECT_EQ(without.description, std::nullopt);
  EXPECT_EQ(without.orgId, "o1");

  const auto null = decode<Space>((std::string("{") + base + R"(, "projects": null, "description": null})").c_str());
  EXPECT_EQ(null.projects, std::nullopt);
  EXPECT_EQ(null.description, std::nullopt);

  const auto empty = decode<Space>((std::string("{") + base + R"(, "projects": []})").c_str());
  ASSERT_TRUE(empty.projects.has_value());
  EXPECT_TRUE(empty.projects->empty());
}

// orgId is given in camel case here, while nested keys such as project_root_hash map to
// projectRootHash.
TEST(OrganizationRecordsTest, SpaceWithNestedProjects) {
  const auto space = decode<Space>(R"({
      "id": "s1", "orgId": "o1", "name": "Web", "slug": "web", "description": "Front end",
      "projects": [{"project_id": "p1", "project_slug": "site",
                    "project": {"id": "p1", "project_name": "Site", "project_root_hash": "abc"}}]})");
  EXPECT_THAT(space.description, Optional(std::string("Front end")));
  ASSERT_TRUE(space.projects.has_value());
  ASSERT_EQ(space.projects->size(), 1u);
  const SpaceProjectDetail& detail = space.projects->front();
  EXPECT_EQ(detail.projectId, "p1");
  EXPECT_EQ(detail.projectSlug, "site");
  EXPECT_EQ(detail.project.id, "p1");
  EXPECT_EQ(detail.project.projectName, "Site");
  EXPECT_EQ(detail.project.projectRootHash, "abc");
}

// participants maps each raw key to a list of joined or left periods; the period keys are read in
// both spellings, such as joined_at and joinedAt.
TEST(OrganizationRecordsTest, CollabSessionParticipantsAndOpenPeriods) {
  const auto session = decode<CollabSession>(R"({
      "id": "c1", "status": "in_progress", "created_at": "2025-03-01T10:00:00Z", "space_id": "s1",
      "participants": {"user-1": [{"joined_at": "2025-03-01T10:00:00Z"}],
                       "agent_7": [{"display_name": "Bot", "joined_at": "t1", "left_at": "t2"},
                                   {"joinedAt": "t3"}]}})");
  EXPECT_EQ(session.status, "in_progress");
  EXPECT_THAT(session.createdAt, Optional(std::string("2025-03-01T10:00:00Z")));
  EXPECT_THAT(session.spaceId, Optional(std::string("s1")));
  // Keys missing from the reply come back as nullopt, not as empty text.
  EXPECT_EQ(session.orgId, std::nullopt);
  EXPECT_EQ(session.projectHash, std::nullopt);
  ASSERT_TRUE(session.participants.has_value());
  const auto& participants = *session.participants;
  ASSERT_EQ(participants.size(), 2u);

  const auto& user = participants.at("user-1");
  ASSERT_EQ(user.size(), 1u);
  EXPECT_THAT(user[0].joinedAt, Optional(std::string("2025-03-01T10:00:00Z")));
  EXPECT_EQ(user[0].leftAt, std::nullopt);  // still in the call
  EXPECT_EQ(user[0].displayName, std::nullopt);

  // Participant keys are names, not field names: kept exactly as sent, periods in order.
  const auto& agent = participants.at("agent_7");
  ASSERT_EQ(agent.size(), 2u);
  EXPECT_THAT(agent[0].displayName, Optional(std::string("Bot")));
  EXPECT_THAT(agent[0].leftAt, Optional(std::string("t2")));
  EXPECT_THAT(agent[1].joinedAt, Optional(std::string("t3")));
}

// An empty object decodes, because every AccountInfo field is optional; the numeric id has no
// field and is skipped.
TEST(OrganizationRecordsTest, AccountInfoFromEmptyAndFullObjects) {
  const auto empty = decode<AccountInfo>("{}");
  EXPECT_EQ(empty.email, std::nullopt);
  EXPECT_EQ(empty.displayName, std::nullopt);

  const auto full = decode<AccountInfo>(R"({"email": "me@x.y", "display_name": "Me", "id": 5})");
  EXPECT_THAT(full.email, Optional(std::string("me@x.y")));
  EXPECT_THAT(full.displayName, Optional(std::string("Me")));
}

// decodePath holds one failurePath instantiation per case, so a single table covers several record
// types.
struct FailureCase {
  const char* name;
  std::string (*decodePath)(const char*);
  const char* json;
  const char* path;  // of the key that fails; "" for the value itself
};

// Lets gtest print the case name instead of the struct's raw bytes.
void PrintTo(const FailureCase& testCase, std::ostream* out) { *out << testCase.name; }

class RecordFailureTest : public ::testing::TestWithParam<FailureCase> {};

// One bad element fails the whole reply, and the reported path names the key that broke it.
TEST_P(RecordFailureTest, WholeReplyFailsAtTheOffendingKey) {
  EXPECT_EQ(GetParam().decodePath(GetParam().json), GetParam().path);
}

// Paths use field names (orgId, projectRootHash), dots for nesting, [n] for list positions and
// participant keys as sent. A bad element in a top-level list gives just "slug", with no index,
// and a wrong-typed optional fails instead of being read as absent.
INSTANTIATE_TEST_SUITE_P(
    Replies, RecordFailureTest,
    ::testing::Values(
        FailureCase{"space_without_slug_fails_the_list", failurePath<std::vector<Space>>,
                    R"([{"id": "s1", "org_id": "o", "name": "A", "slug": "a"},
                        {"id": "s2", "org_id": "o", "name": "B"}])",
                    "slug"},
        FailureCase{"required_null", failurePath<Space>, R"({"id": "s", "org_id": null, "name": "A", "slug": "a"})",
                    "orgId"},
        FailureCase{"required_number", failurePath<OrganizationMembership>, R"({"org": {"id": 7}, "role": "r"})",
                    "org.id"},
        FailureCase{"optional_of_another_type", failurePath<Organization>, R"({"id": "o", "slug": 3})", "slug"},
        FailureCase{"organisation_not_an_object", failurePath<OrganizationMembership>, R"({"org": "o1", "role": "r"})",
                    "org"},
        FailureCase{"membership_without_role", failurePath<OrganizationMembership>, R"({"org": {"id": "o"}})", "role"},
        FailureCase{"projects_not_a_list", failurePath<Space>,
                    R"({"id": "s", "org_id": "o", "name": "A", "slug": "a", "projects": {}})", "projects"},
        FailureCase{"nested_project_missing_hash", failurePath<Space>,
                    R"({"id": "s", "org_id": "o", "name": "A", "slug": "a",
                        "projects": [{"project_id": "p", "project_slug": "p",
                                      "project": {"id": "p", "project_name": "P"}}]})",
                    "projects[0].project.projectRootHash"},
        FailureCase{"session_without_status", failurePath<CollabSession>, R"({"id": "c"})", "status"},
        FailureCase{"participant_periods_not_a_list", failurePath<CollabSession>,
                    R"({"id": "c", "status": "x", "participants": {"u": {"joined_at": "t"}}})", "participants.u"},
        FailureCase{"period_time_not_text", failurePath<CollabSession>,
                    R"({"id": "c", "status": "x", "participants": {"u": [{"left_at": 12}]}})",
                    "participants.u[0].leftAt"},
        FailureCase{"account_not_an_object", failurePath<AccountInfo>, "[]", ""},
        FailureCase{"account_email_boolean", failurePath<AccountInfo>, R"({"email": false})", "email"}),
    [](const auto& info) { return std::string(info.param.name); });

// Lower-cases the key, drops underscores between words and capitalises the letter after them, so
// "display__name" becomes "displayName". A leading or trailing underscore is kept, as in "_id" and
// "orgId_", and "__" and "" come back unchanged.
TEST(RecordReaderTest, SnakeCaseConversion) {
  struct Case {
    const char* key;
    const char* name;
  };
  for (const Case& c : {Case{"display_name", "displayName"}, Case{"project_root_hash", "projectRootHash"},
                        Case{"displayName", "displayName"}, Case{"id", "id"}, Case{"DISPLAY_NAME", "displayName"},
                        Case{"display__name", "displayName"}, Case{"_id", "_id"}, Case{"org_id_", "orgId_"},
                        Case{"__", "__"}, Case{"", ""}}) {
    // Streaming the key names the failing input, since every case runs in one test.
    EXPECT_EQ(RecordReader::convertFromSnakeCase(c.key), c.name) << c.key;
  }
}

}  // namespace
