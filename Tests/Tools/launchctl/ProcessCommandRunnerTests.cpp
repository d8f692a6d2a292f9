/*
 * Runs real shell commands through ProcessCommandRunner and checks the exit status and the merged
 * standard output and standard error. The table covers order across the two streams, a plain exit
 * status, an empty standard input that lets cat end, death by a signal reported as 128 plus its
 * number, and a program that cannot start, reported as -1 with the error.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <ostream>
#include <string>
#include <vector>

#include "Tools/launchctl/ProcessCommandRunner.h"

namespace pelk::launchctl {
namespace {

using ::testing::HasSubstr;

struct RunCase {
  const char* name;
  friend void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }
  std::vector<std::string> argv;
  int status;
  const char* output;
};

class ProcessCommandRunnerTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(ProcessCommandRunnerTest, GivesTheStatusAndBothStreamsInTheOrderWritten) {
  ProcessCommandRunner runner;
  const CommandResult result = runner.run(GetParam().argv);
  EXPECT_EQ(result.status, GetParam().status);
  // HasSubstr with "" accepts any output, as for the signal row.
  EXPECT_THAT(result.output, HasSubstr(GetParam().output));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ProcessCommandRunnerTest,
    ::testing::Values(RunCase{"both_streams", {"sh", "-c", "echo a; echo b >&2; echo c"}, 0, "a\nb\nc\n"},
                      RunCase{"exit_status", {"sh", "-c", "echo failed >&2; exit 3"}, 3, "failed\n"},
                      RunCase{"input_is_empty", {"sh", "-c", "cat; echo end"}, 0, "end\n"},
                      RunCase{"ended_by_a_signal", {"sh", "-c", "kill -TERM $$"}, 128 + SIGTERM, ""},
                      RunCase{
                          "cannot_start", {"pelk-no-such-program"}, -1, "pelk-no-such-program (start): No such file"}),
    [](const auto& info) { return std::string(info.param.name); });

// A child that writes far more than a pipe holds to both streams before it exits: waiting for
// its exit before reading would leave both waiting on each other for ever.
TEST(ProcessCommandRunnerChattyTest, ReadsWhileTheChildRunsSoAChattyChildEnds) {
  ProcessCommandRunner runner;
  const CommandResult result =
      runner.run({"sh", "-c", "yes out | head -c 600000; yes err | head -c 600000 >&2; echo last; exit 4"});
  EXPECT_EQ(result.status, 4);
  // Each head writes exactly 600000 bytes, and "last\n" adds five, so every byte from both streams
  // must arrive.
  EXPECT_EQ(result.output.size(), 1200000u + 5u);
  // The final echo must come out last, after both large streams.
  EXPECT_THAT(result.output.substr(result.output.size() - 5), "last\n");
}

}  // namespace
}  // namespace pelk::launchctl
