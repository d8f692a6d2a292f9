#pragma once

#include <cstddef>

namespace pelk::desktop {

// The addresses a launcher put on this process's command line. A launcher that runs the desktop
// entry's Exec line (`pelk-desktop ADDRESS`: xdg-open outside GNOME and KDE, for one) hands the
// sign-in callback, tokens included, over as an argument, and a process's arguments are readable
// by every local user (/proc/PID/cmdline) while it runs. So the program takes them off its command
// line at process start, from its preinit array, before any library's constructor runs: each
// address moves into this process's own memory, and the bytes /proc shows are overwritten. The
// program goes on with the same argv, whose entries then point at the copies.
//
// What stays readable is the time from the exec until the preinit array runs: the dynamic
// loader's mapping of the libraries (see the README for the figure measured).
//
// Thread-safety: takeOffCommandLine runs before any other code of the process, once; the copies
// it keeps live as long as the process.
class LaunchAddresses {
 public:
  // Room for the addresses of one launch, all of them together; Linux takes no argument longer
  // than 128 KiB. An address that does not fit is dropped (its argument becomes empty): a sign-in
  // callback is a few kilobytes at most.
  static constexpr std::size_t capacity = 256 * 1024;

  // Takes every argument of `argv` after the program's name that has a URI scheme ("scheme:" as
  // RFC 3986 spells it) off the command line, as described above. Calls nothing, neither the C
  // library nor the sanitizers' runtimes: it may run before they are initialised. A later call
  // starts the storage again (tests only).
  static void takeOffCommandLine(int argc, char** argv) noexcept;
};

}  // namespace pelk::desktop
