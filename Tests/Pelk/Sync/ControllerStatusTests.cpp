/*
 * Checks how the controller status record converts from and to JSON. Optional project members such
 * as error and startedAt read as absent when missing and are written only when present. A missing
 * projects array or project state, a fractional uptime, a state of the wrong type or a non-object
 * document make conversion throw a json exception.
 */
#include "Pelk/Sync/ControllerStatus.h"

#include <gtest/gtest.h>

namespace pelk {
namespace {

TEST(ControllerStatusTests, ReadsOptionalMembersAsAbsentAndWritesThemOnlyWhenPresent) {
  const auto status = nlohmann::json::parse(R"({"uptime": 12, "projects": [
      {"key": "Acme/api", "teamName": "Acme", "project": "api", "state": "running", "error": "stale"},
      {"key": "Acme/web", "teamName": "Acme", "project": "web", "state": "cloning", "startedAt": "t"}]})")
                          .get<ControllerStatus>();
  ASSERT_EQ(status.projects.size(), 2u);
  EXPECT_EQ(status.uptime, 12);
  EXPECT_EQ(status.projects[0].error, "stale");
  EXPECT_FALSE(status.projects[0].startedAt);
  // Comparing whole JSON values also proves no "error" key is written for a project that has none.
  EXPECT_EQ(nlohmann::json(status.projects[1]),
            nlohmann::json::parse(
                R"({"key": "Acme/web", "teamName": "Acme", "project": "web", "state": "cloning", "startedAt": "t"})"));
}

TEST(ControllerStatusTests, RefusesMissingRequiredMembersAndFractionalIntegers) {
  for (const char* text : {
           R"({"uptime": 1})",
           R"({"uptime": 1.5, "projects": []})",
           R"({"uptime": 1, "projects": [{"key": "a/b", "teamName": "a", "project": "b"}]})",
           R"({"uptime": 1, "projects": [{"key": "a/b", "teamName": "a", "project": "b", "state": 3}]})",
           R"([])",
       }) {
    EXPECT_THROW(nlohmann::json::parse(text).get<ControllerStatus>(), nlohmann::json::exception) << text;
  }
}

}  // namespace
}  // namespace pelk
