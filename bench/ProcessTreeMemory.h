#pragma once

#include <sys/types.h>

#include <vector>

namespace pelk::bench {

// The memory a start costs as the system counts it: the proportional set size (PSS, shared pages
// divided among their users) of a process and of every process below it, read from /proc. WebKit
// runs its network and web processes as children of the program that made the view (through a
// sandbox launcher, so sometimes as grandchildren), which is why the whole tree is summed.
//
// Reads /proc at the moment of the call; processes that end meanwhile count as 0.

// `root` and every process whose chain of parents leads to it, `root` first.
std::vector<pid_t> processTree(pid_t root);

// PSS of one process in KiB (0 when it is gone).
long pssKiB(pid_t pid);

// The anonymous memory of one process in KiB (0 when it is gone): its heap (every malloc arena),
// thread stacks and other private memory backed by no file, as resident now.
long anonymousKiB(pid_t pid);

// What one process holds resident now, in KiB (0 when it is gone), as /proc/PID/status counts it:
// its private memory backed by no file (RssAnon: the heap, thread stacks) and its shared memory
// (RssShmem: System V and POSIX shared memory and memfd pages it has touched, such as X11 and
// Wayland frames shared with the display server).
long rssAnonKiB(pid_t pid);
long rssShmemKiB(pid_t pid);

// PSS of `root`'s whole tree in KiB.
long treePssKiB(pid_t root);

}  // namespace pelk::bench
