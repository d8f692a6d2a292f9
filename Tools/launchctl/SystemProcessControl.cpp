/*
 * Both methods rest on ProcessIdentity::isRunning, so a zombie or a reused id counts as gone and
 * is never signalled.
 */
#include "Tools/launchctl/SystemProcessControl.h"

#include <signal.h>

namespace pelk::launchctl {

bool SystemProcessControl::signal(const ProcessIdentity& process, int signal) {
  if (!process.isRunning()) return false;
  return ::kill(process.pid, signal) == 0;
}

bool SystemProcessControl::isGone(const ProcessIdentity& process) { return !process.isRunning(); }

}  // namespace pelk::launchctl
