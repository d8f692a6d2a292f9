#include "Tools/launchctl/ProcessIdentity.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace pelk::launchctl {
namespace {

TEST(ProcessIdentityTest, ARunningProcessIsKnownByIdAndStartTime) {
  const auto self = ProcessIdentity::current(::getpid());
  ASSERT_TRUE(self);
  EXPECT_EQ(self->pid, ::getpid());
  EXPECT_GT(self->startTime, 0u);
  EXPECT_TRUE(self->isRunning());
}

TEST(ProcessIdentityTest, ARecordWhoseStartTimeDiffersNamesAnotherProcess) {
  const auto self = ProcessIdentity::current(::getpid());
  ASSERT_TRUE(self);
  EXPECT_FALSE((ProcessIdentity{self->pid, self->startTime + 1}).isRunning());
}

TEST(ProcessIdentityTest, IdsThatNameNoSingleProcessAreNeverLookedUp) {
  // kill() with 0 or a negative id reaches whole process groups; such ids are never "running".
  for (pid_t pid : {0, -1, -::getpgrp()}) {
    EXPECT_FALSE(ProcessIdentity::current(pid)) << pid;
    EXPECT_FALSE((ProcessIdentity{pid, 0}).isRunning()) << pid;
  }
}

TEST(ProcessIdentityTest, AnEndedProcessNotYetReapedCountsAsGone) {
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  siginfo_t info{};
  // Waits for the end but leaves the child a zombie.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(ProcessIdentity::current(child));
  ::waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace pelk::launchctl
