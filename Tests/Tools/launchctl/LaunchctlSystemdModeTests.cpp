// The built launchctl program in systemd mode, with a fake systemctl first on PATH that records
// its calls and exits with scripted statuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <ostream>
#include <string>
#include <vector>

#include "Tests/Support/TemporaryHome.h"
#include "Tests/Tools/launchctl/AgentPlist.h"
#include "Tests/Tools/launchctl/LaunchctlProgram.h"
#include "Tools/launchctl/PropertyListReader.h"
#include "Tools/launchctl/SystemdUnit.h"
#include "Tests/Support/BuildTreePath.h"

namespace pelk::launchctl {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Gives each test a temporary home whose bin folder, placed first on PATH, holds a systemctl link
// to the fake. The fake writes one log line per call, and calls() reads them back.
class SystemdModeFixture {
 protected:
  SystemdModeFixture() {
    const auto bin = home_.root() / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::create_symlink(pelk::test::buildTreePath(PELK_FAKE_SYSTEMCTL_PATH), bin / "systemctl");
    const char* path = std::getenv("PATH");
    // Putting the fake first means launchctl finds it before any real systemctl. If PATH is unset,
    // the fallback keeps the usual system folders searchable.
    environment_.set("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
    environment_.set("PELK_LAUNCHCTL_MODE", "systemd");
    environment_.set("PELK_FAKE_SYSTEMCTL_LOG", log().string());
    // These are cleared so a value left in the outer environment cannot script failures or extra
    // output. Tests set them when they need them.
    environment_.unset("PELK_FAKE_SYSTEMCTL_STATUS");
    environment_.unset("PELK_FAKE_SYSTEMCTL_CHATTER");
    agent_.label = "com.pelk.mpd";
    agent_.programArguments = {"/usr/libexec/pelk-desktop/pelk", "mpd", "run-daemon"};
    // Both logs point at one file inside the temporary home. The refusal test overrides the output
    // path.
    agent_.standardOutPath = (home_.home() / "Pelk/.service.log").string();
    agent_.standardErrorPath = agent_.standardOutPath;
  }

  std::filesystem::path log() const { return home_.root() / "systemctl.log"; }
  std::filesystem::path plist() const { return home_.configHome() / "pelk-desktop/LaunchAgents/com.pelk.mpd.plist"; }
  std::filesystem::path unitFile() const { return home_.configHome() / "systemd/user/com.pelk.mpd.service"; }

  // Returns one entry per logged line, in the order the fake logged them, with each trailing
  // newline dropped by getline.
  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    std::istringstream in(test::readFile(log()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  pelk::test::TemporaryHome home_;
  test::ScopedEnvironment environment_;
  test::AgentPlist agent_;
};

enum class Operation { load, unload };
enum class UnitBefore { none, present };

// One row of the load/unload table. It gives the agent's RunAtLoad and KeepAlive, whether a unit
// file exists beforehand, and the statuses the fake returns. It also gives the calls, exit status
// and output line that are expected.
struct SequenceCase {
  const char* name;
  friend void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }
  Operation operation;
  bool runAtLoad;
  bool keepAlive;
  UnitBefore unitBefore;
  // Verb=status pairs such as "is-active=3" or "enable=5". Rows with "" script no failing call, so
  // is-active succeeds and the unit counts as active.
  const char* statuses;
  int exitStatus;
  // Expected log lines in order; an empty list means systemctl must not run at all.
  std::vector<std::string> calls;
  const char* output;  // a line expected in the output, or "" for none in particular
};

class SystemdSequenceTest : public SystemdModeFixture, public ::testing::TestWithParam<SequenceCase> {};

TEST_P(SystemdSequenceTest, RunsTheseSystemctlCallsAndExitsWithThisStatus) {
  const SequenceCase& c = GetParam();
  agent_.runAtLoad = c.runAtLoad;
  agent_.keepAlive = c.keepAlive;
  agent_.writeTo(plist());
  // A unit file already in place makes the agent count as loaded. Load then asks is-active first,
  // and unload disables it. Without one, unload exits 3 and makes no call.
  if (c.unitBefore == UnitBefore::present) test::writeFile(unitFile(), "[Service]\nExecStart=/old\n");
  // Set after the constructor cleared it, so the scripted statuses apply to this row only.
  environment_.set("PELK_FAKE_SYSTEMCTL_STATUS", c.statuses);

  const CommandResult result = test::runLaunchctl({c.operation == Operation::load ? "load" : "unload", plist().string()});

  EXPECT_EQ(result.status, c.exitStatus) << result.output;
  EXPECT_EQ(calls(), c.calls);
  // An empty expected output makes HasSubstr match any output.
  EXPECT_THAT(result.output, HasSubstr(c.output));
}

// The label plus ".service", the same name unitFile() uses.
const std::string kUnit = "com.pelk.mpd.service";

INSTANTIATE_TEST_SUITE_P(
    Operations, SystemdSequenceTest,
    ::testing::Values(
        SequenceCase{"load_starts_now_and_at_login", Operation::load, true, true, UnitBefore::none, "", 0,
                     {"--user daemon-reload", "--user enable --now " + kUnit}, ""},
        SequenceCase{"load_of_an_active_unit_leaves_it_alone", Operation::load, true, true, UnitBefore::present, "", 0,
                     {"--user is-active --quiet " + kUnit}, "com.pelk.mpd: service already loaded"},
        SequenceCase{"load_of_an_inactive_unit_starts_it", Operation::load, true, true, UnitBefore::present,
                     "is-active=3", 0,
                     {"--user is-active --quiet " + kUnit, "--user daemon-reload", "--user enable --now " + kUnit}, ""},
        SequenceCase{"load_with_keep_alive_only_starts_without_enabling", Operation::load, false, true,
                     UnitBefore::none, "", 0, {"--user daemon-reload", "--user start " + kUnit}, ""},
        SequenceCase{"load_without_either_only_loads", Operation::load, false, false, UnitBefore::none, "", 0,
                     {"--user daemon-reload"}, ""},
        SequenceCase{"load_reports_a_failed_reload", Operation::load, true, true, UnitBefore::none,
                     "daemon-reload=1", 1, {"--user daemon-reload"},
                     "launchctl: systemctl --user daemon-reload exited with 1\nFailed to daemon-reload: scripted failure"},
        SequenceCase{"load_reports_a_failed_enable", Operation::load, true, true, UnitBefore::none, "enable=5", 1,
                     {"--user daemon-reload", "--user enable --now " + kUnit},
                     "exited with 5\nFailed to enable: scripted failure"},
        SequenceCase{"unload_of_a_loaded_unit", Operation::unload, true, true, UnitBefore::present, "", 0,
                     {"--user disable --now " + kUnit, "--user daemon-reload"}, ""},
        SequenceCase{"unload_of_an_agent_not_loaded", Operation::unload, true, true, UnitBefore::none, "", 3, {},
                     "Could not find specified service\n"},
        SequenceCase{"unload_goes_on_after_a_failed_disable", Operation::unload, true, true, UnitBefore::present,
                     "disable=1", 1, {"--user disable --now " + kUnit, "--user daemon-reload"},
                     "Failed to disable: scripted failure"}),
    [](const auto& info) { return std::string(info.param.name); });

// Fixture for the single tests that need no table.
class SystemdModeTest : public SystemdModeFixture, public ::testing::Test {};

// Load must write exactly what SystemdUnit::text makes of the parsed list, and unload must delete
// that file again.
TEST_F(SystemdModeTest, LoadWritesTheTranslatedUnitAndUnloadRemovesIt) {
  // A space, a percent sign and a dollar sign test quoting. systemd reads % as a specifier and $
  // as a variable, so the unit must quote each argument and double those two signs, as the line
  // checked below shows.
  agent_.programArguments = {"/home/ann/My Apps/pelk", "mpd", "100%", "$HOME"};
  agent_.writeTo(plist());

  ASSERT_EQ(test::runLaunchctl({"load", plist().string()}).status, 0);
  EXPECT_EQ(test::readFile(unitFile()), SystemdUnit::text(PropertyListReader::read(plist())));
  EXPECT_THAT(test::readFile(unitFile()), HasSubstr("ExecStart=\"/home/ann/My Apps/pelk\" \"mpd\" \"100%%\" \"$$HOME\"\n"));

  ASSERT_EQ(test::runLaunchctl({"unload", plist().string()}).status, 0);
  EXPECT_FALSE(std::filesystem::exists(unitFile()));
}

TEST_F(SystemdModeTest, AChattySystemctlIsReadToItsEnd) {
  agent_.writeTo(plist());
  // The fake is told to write a large amount. The check expects at least 600000 bytes back with
  // exit 0, so launchctl has to keep reading systemctl's output until it ends.
  environment_.set("PELK_FAKE_SYSTEMCTL_CHATTER", "300000");
  const CommandResult result = test::runLaunchctl({"load", plist().string()});
  EXPECT_EQ(result.status, 0);
  EXPECT_GE(result.output.size(), 2u * 300000u);
}

// One way launchctl must refuse: bad arguments exit 2, and a bad or unusable list exits 1.
struct RefusedCase {
  const char* name;
  friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
  std::vector<std::string> arguments;  // "PLIST" stands for the list's path
  const char* plistText;               // written as it stands; nullptr for the agent as made
  int exitStatus;
  const char* output;
};

class SystemdModeRefusalTest : public SystemdModeFixture, public ::testing::TestWithParam<RefusedCase> {};

// Every row must stop before any systemctl call and before any unit file is written.
TEST_P(SystemdModeRefusalTest, RunsNoSystemctlAndSaysWhy) {
  const RefusedCase& c = GetParam();
  if (c.plistText) {
    test::writeFile(plist(), c.plistText);
  } else {
    // A newline in the log path cannot go on a unit line; this is what the nullptr row tests.
    agent_.standardOutPath = "/home/ann/Pelk/a\nb.log";
    agent_.writeTo(plist());
  }
  std::vector<std::string> arguments;
  // Each "PLIST" token becomes the list's path, so the two_lists row passes the same path twice.
  for (const std::string& argument : c.arguments) arguments.push_back(argument == "PLIST" ? plist().string() : argument);

  const CommandResult result = test::runLaunchctl(arguments);

  EXPECT_EQ(result.status, c.exitStatus) << result.output;
  EXPECT_THAT(result.output, HasSubstr(c.output));
  EXPECT_THAT(calls(), IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(unitFile()));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, SystemdModeRefusalTest,
    ::testing::Values(
        RefusedCase{"not_a_property_list", {"load", "PLIST"}, "garbage", 1, "com.pelk.mpd.plist: is not a property list"},
        RefusedCase{"no_program_arguments",
                    {"unload", "PLIST"},
                    "<plist><dict><key>Label</key><string>com.pelk.mpd</string></dict></plist>",
                    1,
                    "com.pelk.mpd.plist: \"ProgramArguments\" is missing"},
        RefusedCase{"log_path_a_unit_cannot_hold", {"load", "PLIST"}, nullptr, 1, "holds a control character"},
        RefusedCase{"no_arguments", {}, "garbage", 2, "usage: launchctl load|unload"},
        RefusedCase{"unknown_operation", {"start", "PLIST"}, "garbage", 2, "usage: launchctl load|unload"},
        RefusedCase{"no_list", {"load", "-w"}, "garbage", 2, "usage: launchctl load|unload"},
        RefusedCase{"two_lists", {"load", "PLIST", "PLIST"}, "garbage", 2, "usage: launchctl load|unload"}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing list exits 1 and names the path and the system error. An unknown mode exits 2, names
// the mode, and runs no systemctl.
TEST_F(SystemdModeTest, AMissingListIsNamedAndAnUnknownModeIsRefused) {
  CommandResult result = test::runLaunchctl({"load", plist().string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.output, HasSubstr(plist().string() + ": cannot be read: No such file or directory"));

  agent_.writeTo(plist());
  environment_.set("PELK_LAUNCHCTL_MODE", "launchd");
  result = test::runLaunchctl({"load", plist().string()});
  EXPECT_EQ(result.status, 2);
  EXPECT_THAT(result.output, HasSubstr("PELK_LAUNCHCTL_MODE \"launchd\""));
  EXPECT_THAT(calls(), IsEmpty());
}

}  // namespace
}  // namespace pelk::launchctl
