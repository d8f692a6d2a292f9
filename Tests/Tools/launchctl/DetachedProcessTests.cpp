#include "Tools/launchctl/DetachedProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include "Platform/Core/FileDescriptor.h"

namespace pelk::launchctl {
namespace {

// Whatever our caller left open without close-on-exec (the sync service's output pipe, say)
// must not reach the program: a program holding the caller's pipe keeps the caller waiting for
// the end of its output for as long as the program runs.
TEST(DetachedProcessTest, TheProgramInheritsNoDescriptorBeyondTheStandardThree) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);  // deliberately without O_CLOEXEC
  core::FileDescriptor readEnd(ends[0]);
  core::FileDescriptor writeEnd(ends[1]);

  const auto program = DetachedProcess::start({"sleep", "1000"}, std::nullopt, std::nullopt);
  ASSERT_TRUE(program);
  writeEnd.reset();

  // start() returns once the program is executed, so its descriptors are settled: with no other
  // writer left, the pipe reports its end at once.
  pollfd watch{readEnd.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&watch, 1, 0), 1);
  EXPECT_TRUE(watch.revents & POLLHUP);
  ::kill(program->pid, SIGKILL);
}

}  // namespace
}  // namespace pelk::launchctl
