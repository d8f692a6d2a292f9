// The built launchctl program in direct mode (no user service manager), starting and stopping
// real programs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Tests/Support/TemporaryHome.h"
#include "Tests/Tools/launchctl/AgentPlist.h"
#include "Tests/Tools/launchctl/LaunchctlProgram.h"
#include "Tools/launchctl/PidRecord.h"
#include "Tools/launchctl/ProcessIdentity.h"

namespace pelk::launchctl {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Fields of /proc/PID/stat after the command name: [0] is field 3 (the state).
std::vector<std::string> statFields(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 1));
  std::vector<std::string> out;
  for (std::string field; fields >> field;) out.push_back(field);
  return out;
}

// A daemon stand-in: says it started (with its first argument and its pid), writes to both streams, and
// leaves on SIGTERM saying so.
const char* kDaemonScript =
    "#!/bin/sh\n"
    "sleep 1000 & child=$!\n"
    "trap 'kill $child; echo \"stopped by TERM\"; exit 0' TERM\n"
    "echo \"started with $1 as $$\"\n"
    "echo \"to standard error\" >&2\n"
    "wait $child\n";

class DirectModeTest : public ::testing::Test {
 protected:
  DirectModeTest() {
    environment_.set("PELK_LAUNCHCTL_MODE", "direct");
    program_ = home_.root() / "My Daemons" / "daemon.sh";
    test::writeFile(program_, kDaemonScript);
    ::chmod(program_.c_str(), 0755);
    std::filesystem::create_directories(home_.home() / "Pelk");
    agent_.label = "com.pelk.mpd";
    agent_.programArguments = {program_.string(), "an argument"};
    agent_.standardOutPath = logFile().string();
    agent_.standardErrorPath = logFile().string();
  }

  ~DirectModeTest() override {
    // A failed test must not leave its daemon running.
    if (const auto running = record().read(); running && running->isRunning()) ::kill(running->pid, SIGKILL);
  }

  std::filesystem::path plist() const { return home_.configHome() / "pelk-desktop/LaunchAgents/com.pelk.mpd.plist"; }
  std::filesystem::path logFile() const { return home_.home() / "Pelk" / ".service.log"; }
  PidRecord record() const { return PidRecord(home_.stateHome() / "pelk-launchctl", "com.pelk.mpd"); }

  pelk::test::TemporaryHome home_;
  test::ScopedEnvironment environment_;
  std::filesystem::path program_;
  test::AgentPlist agent_;
};

TEST_F(DirectModeTest, LoadStartsTheProgramDetachedAndUnloadStopsItWithTerm) {
  test::writeFile(logFile(), "an earlier run\n");
  agent_.writeTo(plist());

  const CommandResult loaded = test::runLaunchctl({"load", plist().string()});
  ASSERT_EQ(loaded.status, 0) << loaded.output;
  EXPECT_THAT(loaded.output, HasSubstr("without keep-alive or start at login"));
  const auto started = record().read();
  ASSERT_TRUE(started);
  ASSERT_TRUE(started->isRunning());

  // Not our child, not in our session, working in "/", reading nothing.
  const auto fields = statFields(started->pid);
  ASSERT_GE(fields.size(), 4u);
  EXPECT_NE(std::stoi(fields[1]), ::getpid());
  EXPECT_NE(std::stoi(fields[3]), ::getsid(0));
  const std::string procFolder = "/proc/" + std::to_string(started->pid);
  EXPECT_EQ(std::filesystem::read_symlink(procFolder + "/cwd"), "/");
  EXPECT_EQ(std::filesystem::read_symlink(procFolder + "/fd/0"), "/dev/null");

  const CommandResult unloaded = test::runLaunchctl({"unload", plist().string()});
  EXPECT_EQ(unloaded.status, 0) << unloaded.output;
  EXPECT_FALSE(started->isRunning());
  EXPECT_FALSE(std::filesystem::exists(record().path()));
  const std::string log = test::readFile(logFile());
  EXPECT_THAT(log, StartsWith("an earlier run\n"));
  // The recorded process is the program itself, not one of the forks on the way.
  EXPECT_THAT(log, HasSubstr("started with an argument as " + std::to_string(started->pid) + "\n"));
  EXPECT_THAT(log, HasSubstr("to standard error\n"));
  EXPECT_THAT(log, HasSubstr("stopped by TERM\n"));

  const CommandResult again = test::runLaunchctl({"unload", plist().string()});
  EXPECT_EQ(again.status, 3);
  EXPECT_THAT(again.output, HasSubstr("Could not find specified service"));
}

TEST_F(DirectModeTest, ASecondLoadLeavesTheRunningProgramAlone) {
  agent_.writeTo(plist());
  ASSERT_EQ(test::runLaunchctl({"load", plist().string()}).status, 0);
  const auto first = record().read();
  ASSERT_TRUE(first);

  const CommandResult second = test::runLaunchctl({"load", plist().string()});
  EXPECT_EQ(second.status, 0);
  EXPECT_THAT(second.output, HasSubstr("service already loaded (pid " + std::to_string(first->pid) + ")"));
  EXPECT_EQ(record().read(), first);

  ASSERT_EQ(test::runLaunchctl({"unload", plist().string()}).status, 0);
  const std::string log = test::readFile(logFile());
  EXPECT_EQ(log.find("started with"), log.rfind("started with")) << log;
}

TEST_F(DirectModeTest, LoadFailuresAreReportedAndLeaveNoRecord) {
  struct Case {
    const char* name;
    std::string program;
    std::string log;
    std::string output;
  };
  const std::vector<Case> cases{
      {"no_such_program", (home_.root() / "no-such-daemon").string(), logFile().string(),
       "no-such-daemon: No such file or directory"},
      {"not_executable", (home_.root() / "plain.txt").string(), logFile().string(), "Permission denied"},
      {"log_folder_missing", program_.string(), (home_.root() / "no folder/.service.log").string(),
       "cannot open " + (home_.root() / "no folder/.service.log").string()},
      // Nobody reads it: a plain open for writing would wait for a reader for good.
      {"log_a_named_pipe", program_.string(), (home_.root() / "pipe.log").string(),
       "cannot open " + (home_.root() / "pipe.log").string()},
  };
  test::writeFile(home_.root() / "plain.txt", "not a program\n");
  ASSERT_EQ(::mkfifo((home_.root() / "pipe.log").c_str(), 0600), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    agent_.programArguments = {c.program};
    agent_.standardOutPath = c.log;
    agent_.writeTo(plist());
    const CommandResult result = test::runLaunchctl({"load", plist().string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.output, HasSubstr(c.output));
    EXPECT_FALSE(std::filesystem::exists(record().path()));
  }
}

// The sync service may load while another load runs (a start during the window's validation):
// exactly one program starts, and every other load finds it running.
TEST_F(DirectModeTest, OverlappingLoadsStartOneProgram) {
  agent_.writeTo(plist());
  constexpr int kLoads = 6;
  std::vector<CommandResult> results(kLoads);
  {
    std::vector<std::jthread> loads;
    for (int i = 0; i < kLoads; ++i) {
      loads.emplace_back([&, i] { results[i] = test::runLaunchctl({"load", plist().string()}); });
    }
  }
  int alreadyLoaded = 0;
  for (const CommandResult& result : results) {
    EXPECT_EQ(result.status, 0) << result.output;
    if (result.output.find("service already loaded") != std::string::npos) ++alreadyLoaded;
  }
  EXPECT_EQ(alreadyLoaded, kLoads - 1);
  EXPECT_EQ(test::runLaunchctl({"unload", plist().string()}).status, 0);
}

// launchctl's caller reads its output to the end; a program left holding that pipe (no log
// given, so nothing replaced standard error) would keep the caller waiting while it runs.
TEST_F(DirectModeTest, AnAgentWithoutLogsKeepsNoneOfTheCallersOutput) {
  agent_.standardOutPath.reset();
  agent_.standardErrorPath.reset();
  agent_.writeTo(plist());
  const CommandResult loaded = test::runLaunchctl({"load", plist().string()});
  EXPECT_EQ(loaded.status, 0);
  const auto started = record().read();
  ASSERT_TRUE(started);
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(started->pid) + "/fd/2"), "/dev/null");
  EXPECT_EQ(test::runLaunchctl({"unload", plist().string()}).status, 0);
}

TEST_F(DirectModeTest, AProgramThatEndsAtOnceIsNotLoadedForUnload) {
  agent_.programArguments = {"/bin/true"};
  agent_.writeTo(plist());
  EXPECT_EQ(test::runLaunchctl({"load", plist().string()}).status, 0);
  EXPECT_EQ(test::runLaunchctl({"unload", plist().string()}).status, 3);
}

// Records that name no process of ours: unload signals nothing and says the agent is not loaded.
// A live bystander stands where a recycled process id would point.
TEST_F(DirectModeTest, UnloadOfARecordThatNamesNoProcessOfOursSignalsNothing) {
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t bystander = ::fork();
  ASSERT_GE(bystander, 0);
  if (bystander == 0) {
    ::execl("/bin/sleep", "sleep", "1000", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto bystanderIdentity = ProcessIdentity::current(bystander);
  ASSERT_TRUE(bystanderIdentity);


  std::fflush(nullptr);  // nothing buffered is written twice
  pid_t ended = ::fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) ::_exit(0);
  const auto endedIdentity = ProcessIdentity::current(ended);
  ::waitpid(ended, nullptr, 0);

  struct Case {
    const char* name;
    std::optional<std::string> record;
    bool pipe = false;  // a named pipe nobody writes to in the record's place
  };
  const std::vector<Case> cases{
      {"no_record", std::nullopt},
      {"empty", ""},
      {"not_a_number", "abc def\n"},
      {"process_group_zero", "0 5\n"},
      {"id_without_start_time", std::to_string(bystander) + "\n"},
      {"recycled_id", std::to_string(bystander) + " " + std::to_string(bystanderIdentity->startTime + 1) + "\n"},
      {"ended_process", endedIdentity ? std::to_string(ended) + " " + std::to_string(endedIdentity->startTime) + "\n"
                                      : std::string()},
      {"named_pipe", std::nullopt, true},
  };
  agent_.writeTo(plist());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.record) test::writeFile(record().path(), *c.record);
    if (c.pipe) {
      ASSERT_EQ(::mkfifo(record().path().c_str(), 0600), 0);
    }
    const CommandResult result = test::runLaunchctl({"unload", plist().string()});
    EXPECT_EQ(result.status, 3) << result.output;
    EXPECT_THAT(result.output, HasSubstr("Could not find specified service"));
    EXPECT_FALSE(std::filesystem::exists(record().path()));
    EXPECT_TRUE(bystanderIdentity->isRunning());
  }
  ::kill(bystander, SIGKILL);
  ::waitpid(bystander, nullptr, 0);
}

}  // namespace
}  // namespace pelk::launchctl
