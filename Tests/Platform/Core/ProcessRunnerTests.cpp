// The child-process runner against real programs: small shell scripts in a throw-away folder.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Core/ProcessRunner.h"
#include "Tests/Support/TemporaryHome.h"

using pelk::core::ProcessRunner;
using pelk::test::TemporaryHome;
using testing::HasSubstr;

namespace {

class ProcessRunnerTest : public testing::Test {
 protected:
  // A /bin/sh script named `name` holding `body`, executable.
  std::filesystem::path script(const std::string& name, const std::string& body) {
    const auto path = home_.home() / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }
  const std::filesystem::path& folder() const { return home_.home(); }

 private:
  TemporaryHome home_;
};

struct Case {
  const char* name;
  const char* body;
  int status;
  const char* output;
};

TEST_F(ProcessRunnerTest, GivesTheExitStatusAndBothStreamsInTheOrderWritten) {
  const Case cases[] = {
      {"success", "printf 'hello\\n'", 0, "hello\n"},
      {"exit status", "exit 3", 3, ""},
      {"large exit status", "exit 255", 255, ""},
      {"streams interleaved", "echo one; echo two >&2; echo three", 0, "one\ntwo\nthree\n"},
      {"error stream only", "echo failed >&2; exit 1", 1, "failed\n"},
      // A killed child reads as 128 + the signal, never as a small code of the program's own.
      {"killed", "kill -TERM $$", 128 + SIGTERM, ""},
      {"killed by quit", "kill -QUIT $$", 128 + SIGQUIT, ""},
      // Standard input is empty, never the caller's terminal.
      {"stdin empty", "cat; echo end", 0, "end\n"},
      // SIGPIPE ignored by a caller is at its default again in the child.
      {"sigpipe default",
       "mask=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status); echo $(( 0x$mask >> (13 - 1) & 1 ))", 0, "0\n"},
  };
  // A caller that ignores SIGPIPE (as one writing to sockets does).
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  for (const Case& c : cases) {
    const auto result = ProcessRunner::run(script(c.name, c.body), {});
    EXPECT_EQ(result.status, c.status) << c.name;
    EXPECT_EQ(result.output, c.output) << c.name;
  }
  ::sigaction(SIGPIPE, &previous, nullptr);
}

TEST_F(ProcessRunnerTest, TheChildGetsOnlyTheStandardDescriptors) {
  // One the process left inheritable (as a library might), and the runner's own.
  const int inheritable = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(inheritable, 3);
  const auto program =
      script("descriptors",
             "[ -e /proc/$$/fd/$1 ] && echo inherited\n"
             "for fd in /proc/$$/fd/*; do [ \"$(readlink \"$fd\")\" = \"$(readlink /proc/$$/fd/1)\" ] && "
             "echo \"${fd##*/}\"; done; true");
  const auto result = ProcessRunner::run(program, {std::to_string(inheritable)});
  ::close(inheritable);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "1\n2\n");  // the pipe, only as standard output and error
}

TEST_F(ProcessRunnerTest, PassesArgumentsAsTheyAre) {
  const auto program = script("args", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done");
  const std::vector<std::string> arguments{"load", "/home/a b/My Agents/x.plist", "", "$HOME", "'q' \"r\"", "100%"};
  const auto result = ProcessRunner::run(program, arguments);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "[load]\n[/home/a b/My Agents/x.plist]\n[]\n[$HOME]\n['q' \"r\"]\n[100%]\n");
}

TEST_F(ProcessRunnerTest, ReadsAChattyChildWhileItRunsAndKeepsOnlyTheLimit) {
  // Far more than a pipe holds, on both streams: a runner that waited before reading would hang.
  const auto program = script("chatty",
                              "head -c 3145728 /dev/zero | tr '\\000' o\n"
                              "head -c 3145728 /dev/zero | tr '\\000' e >&2\n"
                              "printf END; exit 4");
  const auto whole = ProcessRunner::run(program, {}, 8u << 20);
  EXPECT_EQ(whole.status, 4);
  ASSERT_EQ(whole.output.size(), (6u << 20) + 3);
  EXPECT_EQ(whole.output.substr(whole.output.size() - 4), "eEND");

  const auto capped = ProcessRunner::run(program, {});
  EXPECT_EQ(capped.status, 4);  // the rest was read and dropped, so the child ran to its end
  EXPECT_EQ(capped.output, std::string(ProcessRunner::defaultOutputLimit, 'o'));

  const auto small = ProcessRunner::run(program, {}, 5);
  EXPECT_EQ(small.status, 4);
  EXPECT_EQ(small.output, "ooooo");
}

TEST_F(ProcessRunnerTest, AProgramThatCannotStartGivesMinusOneAndTheReason) {
  const auto notExecutable = folder() / "plain";
  std::ofstream(notExecutable) << "#!/bin/sh\necho hi\n";
  const struct {
    std::filesystem::path program;
    const char* reason;
  } cases[] = {
      {folder() / "missing", "No such file or directory"},
      {notExecutable, "Permission denied"},
      {folder(), "Permission denied"},  // a folder
  };
  for (const auto& c : cases) {
    const auto result = ProcessRunner::run(c.program, {"load"});
    EXPECT_EQ(result.status, -1) << c.program;
    EXPECT_THAT(result.output, HasSubstr(c.program.string())) << c.program;
    EXPECT_THAT(result.output, HasSubstr(c.reason)) << c.program;
  }
}

// Sets PATH for one test and puts the old value back.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value) {
    if (const char* old = std::getenv("PATH")) previous_ = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() {
    if (previous_) {
      ::setenv("PATH", previous_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

 private:
  std::optional<std::string> previous_;
};

TEST_F(ProcessRunnerTest, RunCommandLooksTheNameUpOnPathUnlessItHoldsASlash) {
  // Two folders on PATH: the first holding the name wins and a name with a slash is used as it
  // is. A script's $0 is the file the kernel found, so it shows which one ran.
  const auto first = folder() / "first";
  const auto second = folder() / "second";
  std::filesystem::create_directories(first);
  std::filesystem::create_directories(second);
  script("first/tool", "printf 'first %s [%s]\\n' \"$0\" \"$1\"");
  script("second/tool", "printf 'second %s\\n' \"$0\"");
  script("second/other", "printf 'other %s\\n' \"$0\"; exit 6");
  const auto direct = script("direct", "printf 'direct\\n'");
  const ScopedPath path(first.string() + ":" + second.string());

  const struct {
    std::vector<std::string> argv;
    int status;
    std::string output;
  } cases[] = {
      {{"tool", "a b"}, 0, "first " + (first / "tool").string() + " [a b]\n"},
      {{"other"}, 6, "other " + (second / "other").string() + "\n"},
      {{direct.string()}, 0, "direct\n"},
      {{(second / "tool").string()}, 0, "second " + (second / "tool").string() + "\n"},
  };
  for (const auto& c : cases) {
    const auto result = ProcessRunner::runCommand(c.argv);
    EXPECT_EQ(result.status, c.status) << c.argv.front();
    EXPECT_EQ(result.output, c.output) << c.argv.front();
  }
}

TEST_F(ProcessRunnerTest, RunCommandThatCannotStartGivesMinusOneAndTheReason) {
  const ScopedPath path(folder().string());
  std::ofstream(folder() / "plain") << "#!/bin/sh\necho hi\n";
  const struct {
    std::vector<std::string> argv;
    const char* reason;
  } cases[] = {
      {{}, "Cannot run an empty command"},
      {{"pelk-no-such-program"}, "Cannot run pelk-no-such-program (start): No such file or directory"},
      {{"plain"}, "Cannot run plain (start): Permission denied"},
  };
  for (const auto& c : cases) {
    const auto result = ProcessRunner::runCommand(c.argv);
    EXPECT_EQ(result.status, -1) << c.reason;
    EXPECT_EQ(result.output, c.reason);
  }
}

TEST_F(ProcessRunnerTest, EndsWhenTheChildExitsThoughABackgroundGrandchildHoldsThePipe) {
  // The grandchild keeps the child's standard output open until the test lets it go.
  const auto gate = folder() / "gate";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  const auto program = script("starter", "printf early\n( read line < \"$1\"; printf late ) &\nexit 7");
  auto running = std::async(std::launch::async, [&] { return ProcessRunner::run(program, {gate.string()}); });
  // A guard against a hang, not a timing check.
  const bool ended = running.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  {
    std::ofstream release(gate);  // lets the grandchild go either way
    release << "go\n";
  }
  ASSERT_TRUE(ended) << "the run waited for the grandchild";
  const auto result = running.get();
  EXPECT_EQ(result.status, 7);
  EXPECT_EQ(result.output, "early");
}

}  // namespace
