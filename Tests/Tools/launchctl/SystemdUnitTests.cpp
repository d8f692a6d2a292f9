/*
 * Tests that SystemdUnit::text turns an AgentDefinition into the text of a systemd user unit. The
 * first tests compare whole units for the two shapes of the flags. Parameterised cases then check
 * how each ExecStart argument and each log path is quoted or escaped, and which values are refused
 * with Unrepresentable and a reason. SystemdAnalyzeTest then writes generated units into a
 * temporary home and has systemd-analyze verify load them, so systemd's own parser confirms the
 * quoting. The helpers daemon and execStartLine supply a full definition and pull one line out of
 * the result.
 */
#include "Tools/launchctl/SystemdUnit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>
#include <string>
#include <vector>

#include "Tests/Support/TemporaryHome.h"
#include "Tests/Tools/launchctl/AgentPlist.h"
#include "Tools/launchctl/ProcessCommandRunner.h"

namespace pelk::launchctl {
namespace {

using ::testing::HasSubstr;

// Builds a definition with both run-at-load and keep-alive on and both logs going to one file, so
// each test changes only the fields it is about.
AgentDefinition daemon(std::vector<std::string> arguments) {
  AgentDefinition definition;
  definition.label = "com.pelk.mpd";
  definition.programArguments = std::move(arguments);
  definition.runAtLoad = true;
  definition.keepAlive = true;
  definition.standardOutPath = "/home/ann/Pelk/.service.log";
  definition.standardErrorPath = "/home/ann/Pelk/.service.log";
  return definition;
}

// Returns the ExecStart line without its line breaks, or an empty string when there is none;
// searching for "\nExecStart=" matches only at the start of a line. Example: in
// "a\nExecStart=x\nb", start is 1 and end is 13, so substr(2, 11) gives "ExecStart=x". Without a
// later line break, end is npos and substr keeps the rest of the text.
std::string execStartLine(const std::string& unit) {
  const auto start = unit.find("\nExecStart=");
  if (start == std::string::npos) return "";
  const auto end = unit.find('\n', start + 1);
  return unit.substr(start + 1, end - start - 1);
}

TEST(SystemdUnitTest, TheDaemonsAgentBecomesAKeptAliveServiceStartedAtLogin) {
  // With both flags on, the unit gains StartLimitIntervalSec=0, Restart=always with RestartSec=10,
  // and an [Install] section wanted by default.target. Every argument is quoted, and each log path
  // follows "append:".
  EXPECT_EQ(SystemdUnit::text(daemon({"/usr/libexec/pelk-desktop/pelk", "mpd", "run-daemon"})),
            "[Unit]\n"
            "Description=com.pelk.mpd (launch agent)\n"
            "StartLimitIntervalSec=0\n"
            "\n[Service]\n"
            "Type=simple\n"
            "ExecStart=\"/usr/libexec/pelk-desktop/pelk\" \"mpd\" \"run-daemon\"\n"
            "Restart=always\n"
            "RestartSec=10\n"
            "StandardOutput=append:/home/ann/Pelk/.service.log\n"
            "StandardError=append:/home/ann/Pelk/.service.log\n"
            "\n[Install]\n"
            "WantedBy=default.target\n");
  // The file name depends only on the label, which gets ".service" appended.
  EXPECT_EQ(SystemdUnit::fileName(daemon({"/x"})), "com.pelk.mpd.service");
}

// With both flags off and no logs, StartLimitIntervalSec, RestartSec, both Standard lines and the
// whole [Install] section are left out, and Restart becomes "no".
TEST(SystemdUnitTest, AnAgentNeitherKeptAliveNorStartedAtLoginHasNoRestartsNoInstallSectionAndNoLogs) {
  AgentDefinition definition = daemon({"/opt/tool"});
  definition.runAtLoad = false;
  definition.keepAlive = false;
  definition.standardOutPath.reset();
  definition.standardErrorPath.reset();
  EXPECT_EQ(SystemdUnit::text(definition),
            "[Unit]\n"
            "Description=com.pelk.mpd (launch agent)\n"
            "\n[Service]\n"
            "Type=simple\n"
            "ExecStart=\"/opt/tool\"\n"
            "Restart=no\n");
}

// name labels the generated test and its printed form; execStart is the whole expected line,
// compared exactly.
struct QuotingCase {
  const char* name;
  // Printing only the name keeps failure messages short, instead of dumping the argument vector.
  friend void PrintTo(const QuotingCase& c, std::ostream* os) { *os << c.name; }
  std::vector<std::string> arguments;
  const char* execStart;
};

class SystemdUnitQuotingTest : public ::testing::TestWithParam<QuotingCase> {};

// Each case runs through the full unit text, so any stray line break or quoting error elsewhere
// would also show up in the extracted line.
TEST_P(SystemdUnitQuotingTest, EveryArgumentIsOneQuotedWordThatSystemdReadsBackAsItWas) {
  EXPECT_EQ(execStartLine(SystemdUnit::text(daemon(GetParam().arguments))), GetParam().execStart);
}

// In the expected lines, "%" is doubled everywhere, quotes and backslashes get a backslash, and
// control characters turn into backslash escapes: the real line break in "a\nb" comes out as the
// two characters backslash and n. An empty argument stays as an empty pair of quotes, and a lone
// ";" is quoted like any other word.
INSTANTIATE_TEST_SUITE_P(
    Arguments, SystemdUnitQuotingTest,
    ::testing::Values(
        QuotingCase{"spaces", {"/home/ann/My Apps/pelk", "two words", " lead"},
                    R"(ExecStart="/home/ann/My Apps/pelk" "two words" " lead")"},
        QuotingCase{"percent", {"/opt/100%/pelk", "%h", "50%"}, R"(ExecStart="/opt/100%%/pelk" "%%h" "50%%")"},
        QuotingCase{"quotes_and_backslashes", {"/opt/pelk", R"(say "hi")", R"(C:\dir\)", "it's"},
                    R"(ExecStart="/opt/pelk" "say \"hi\"" "C:\\dir\\" "it's")"},
        // The program's path is not expanded by systemd, so its "$" stays single.
        QuotingCase{"dollar", {"/opt/$pelk", "$HOME", "${USER}"}, R"(ExecStart="/opt/$pelk" "$$HOME" "$${USER}")"},
        QuotingCase{"control_characters_and_empty", {"/opt/pelk", "", "a\nb", "t\tab", std::string("b\x01")},
                    R"(ExecStart="/opt/pelk" "" "a\nb" "t\tab" "b\x01")"},
        QuotingCase{"lone_semicolon", {"/opt/pelk", ";", "\\;"}, R"(ExecStart="/opt/pelk" ";" "\\;")"}),
    [](const auto& info) { return std::string(info.param.name); });

// Log paths are written unquoted after "append:": spaces stay as they are, "%" is doubled, and "$"
// is left single.
TEST(SystemdUnitTest, LogPathsKeepSpacesAndEscapePercent) {
  AgentDefinition definition = daemon({"/opt/pelk"});
  definition.standardOutPath = "/home/ann/My Logs/100%.log";
  definition.standardErrorPath = "/home/ann/My Logs/err $x.log";
  const std::string unit = SystemdUnit::text(definition);
  EXPECT_THAT(unit, HasSubstr("\nStandardOutput=append:/home/ann/My Logs/100%%.log\n"));
  EXPECT_THAT(unit, HasSubstr("\nStandardError=append:/home/ann/My Logs/err $x.log\n"));
}

// standardOutPath replaces the log path that daemon sets; problem is the fragment the refusal's
// message must contain.
struct RefusedCase {
  const char* name;
  friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
  std::vector<std::string> arguments;
  std::string standardOutPath;
  const char* problem;
};

class SystemdUnitRefusalTest : public ::testing::TestWithParam<RefusedCase> {};

// FAIL is reached only when text returns normally. Any exception other than Unrepresentable
// propagates and fails the test on its own.
TEST_P(SystemdUnitRefusalTest, ValuesAUnitFileWouldChangeAreRefusedWithTheReason) {
  AgentDefinition definition = daemon(GetParam().arguments);
  definition.standardOutPath = GetParam().standardOutPath;
  try {
    SystemdUnit::text(definition);
    FAIL() << "no refusal";
  } catch (const SystemdUnit::Unrepresentable& e) {
    EXPECT_THAT(e.what(), HasSubstr(GetParam().problem));
  }
}

// Log paths are refused for control characters, a trailing space or backslash, or a relative path.
// The program path is refused for a quote, a backslash or a control character, even though later
// arguments may hold quotes and backslashes.
INSTANTIATE_TEST_SUITE_P(
    Values, SystemdUnitRefusalTest,
    ::testing::Values(RefusedCase{"log_line_break", {"/opt/pelk"}, "/tmp/a\nb.log", "control character"},
                      RefusedCase{"log_trailing_space", {"/opt/pelk"}, "/tmp/a.log ", "ends in"},
                      RefusedCase{"log_trailing_backslash", {"/opt/pelk"}, "/tmp/a\\", "ends in"},
                      RefusedCase{"log_relative", {"/opt/pelk"}, "logs/a.log", "not an absolute path"},
                      RefusedCase{"program_quote", {"/opt/pe\"lk"}, "/tmp/a.log", "quote, a backslash"},
                      RefusedCase{"program_backslash", {"/opt/pe\\lk"}, "/tmp/a.log", "quote, a backslash"},
                      RefusedCase{"program_line_break", {"/opt/pe\nlk"}, "/tmp/a.log", "control character"}),
    [](const auto& info) { return std::string(info.param.name); });

// systemd's own parser, offline: `systemd-analyze verify` loads the unit as the user manager
// would and checks that ExecStart's program exists and is executable, so a path split at a
// space, or a "%" or "$" changed on the way, fails it.
class SystemdAnalyzeTest : public ::testing::Test {
 protected:
  // scripts/setup installs it (package "systemd"): without it the check would pass unrun.
  void SetUp() override {
    // Checks that the binary exists and is executable before any test runs.
    ASSERT_EQ(::access("/usr/bin/systemd-analyze", X_OK), 0) << "systemd-analyze is missing: run scripts/setup";
  }

  // Writes the unit under units/ in the temporary home, using the label's file name, and returns
  // the status and combined output of "systemd-analyze verify --user".
  CommandResult verify(const std::string& unitText) {
    const auto unitFile = home_.root() / "units" / "com.pelk.mpd.service";
    test::writeFile(unitFile, unitText);
    ProcessCommandRunner runner;
    return runner.run({"/usr/bin/systemd-analyze", "verify", "--user", unitFile.string()});
  }

  // Creates a tiny shell script named pelk inside `folder`. Mode 0755 matters because verify
  // checks that ExecStart's program is executable, so a path that is split or altered on the way
  // fails.
  std::string makeProgram(const std::string& folder) {
    const auto program = home_.root() / folder / "pelk";
    test::writeFile(program, "#!/bin/sh\n");
    ::chmod(program.c_str(), 0755);
    return program.string();
  }

  pelk::test::TemporaryHome home_;
};

// The program's folder holds a space, a "%" and a "$". If any of them were mangled, ExecStart
// would name a missing file and the status would be nonzero; output is printed when it fails.
TEST_F(SystemdAnalyzeTest, UnitsWithAwkwardPathsAndArgumentsLoadAndNameTheRealProgram) {
  const std::string program = makeProgram("My Helpers/100% $HOME");
  AgentDefinition definition = daemon({program, "mpd", "run-daemon", "a b", "%h", "$HOME", R"(q"\)", ";"});
  definition.standardOutPath = (home_.root() / "Log Folder/100%.log").string();
  definition.standardErrorPath = definition.standardOutPath;
  const CommandResult result = verify(SystemdUnit::text(definition));
  EXPECT_EQ(result.status, 0) << result.output;
}

// Control case: a bare path containing a space splits at the space, so verify reports "is not
// executable". This shows that the passing test above really exercises the quoting.
TEST_F(SystemdAnalyzeTest, TheCheckItselfCatchesAProgramPathLeftUnquoted) {
  const std::string program = makeProgram("My Helpers");
  const CommandResult result = verify("[Service]\nExecStart=" + program + " mpd\n");
  EXPECT_NE(result.status, 0);
  EXPECT_THAT(result.output, HasSubstr("is not executable"));
}

}  // namespace
}  // namespace pelk::launchctl
