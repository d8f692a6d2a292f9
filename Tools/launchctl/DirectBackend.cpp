/*
 * Runs agents as detached processes tracked by a PidRecord under stateFolder_. load takes the
 * AgentLock first, checks whether the remembered process still runs, and only then starts and
 * records a new one; unload takes the same lock, stops the remembered process with ProcessStopper,
 * and removes the record. Every failure becomes a "launchctl: <label>:" line on err and
 * ExitStatus::failure, never an exception.
 */
#include "Tools/launchctl/DirectBackend.h"

#include <stdexcept>
#include <system_error>
#include <utility>

#include "Tools/launchctl/AgentLock.h"
#include "Tools/launchctl/DetachedProcess.h"
#include "Tools/launchctl/ExitStatus.h"
#include "Tools/launchctl/PidRecord.h"

namespace pelk::launchctl {

DirectBackend::DirectBackend(std::filesystem::path stateFolder, ProcessControl& control, StopClock& clock,
                             ProcessStopper::Timing timing)
    : stateFolder_(std::move(stateFolder)), control_(control), clock_(clock), timing_(timing) {}

// The note about missing keep-alive and start at login goes to out before anything else, even when
// the load then fails.
int DirectBackend::load(const AgentDefinition& definition, std::ostream& out, std::ostream& err) {
  out << "launchctl: without a user service manager, " << definition.label
      << " is started directly, without keep-alive or start at login\n";
  // The lock is held in an optional so that a lock failure can be caught while the lock stays held
  // for the rest of load.
  std::optional<AgentLock> lock;
  try {
    lock.emplace(stateFolder_, definition.label);
  } catch (const std::system_error& e) {
    err << "launchctl: " << definition.label << ": " << e.what() << '\n';
    return ExitStatus::failure;
  }
  const PidRecord record(stateFolder_, definition.label);
  // A record whose process is not gone means the agent is loaded. A stale record falls through,
  // and the new start overwrites it.
  if (const auto running = record.read(); running && !control_.isGone(*running)) {
    out << definition.label << ": service already loaded (pid " << running->pid << ")\n";
    return ExitStatus::success;
  }
  std::optional<ProcessIdentity> started;
  try {
    started = DetachedProcess::start(definition.programArguments, definition.standardOutPath,
                                     definition.standardErrorPath);
  } catch (const std::runtime_error& e) {
    err << "launchctl: " << definition.label << ": " << e.what() << '\n';
    return ExitStatus::failure;
  }
  // When start returns nothing, the program has already ended: the record is removed, so a later
  // unload reports notLoaded.
  try {
    if (!started) {
      // launchd too reports a successful load for a program that ends at once.
      record.remove();
      err << "launchctl: " << definition.label << ": " << definition.programArguments.front()
          << " ended as soon as it started\n";
      return ExitStatus::success;
    }
    record.write(*started);
  } catch (const std::system_error& e) {
    err << "launchctl: " << definition.label << ": " << e.what() << '\n';
    return ExitStatus::failure;
  }
  return ExitStatus::success;
}

// The record is built outside the try, but the lock is taken inside it, so a lock failure becomes
// ExitStatus::failure.
int DirectBackend::unload(const AgentDefinition& definition, std::ostream& out, std::ostream& err) {
  const PidRecord record(stateFolder_, definition.label);
  try {
    const AgentLock lock(stateFolder_, definition.label);
    const auto remembered = record.read();
    // A missing or stale record counts as not loaded; a stale one is removed first.
    if (!remembered || control_.isGone(*remembered)) {
      record.remove();
      err << notLoadedMessage << '\n';
      return ExitStatus::notLoaded;
    }
    ProcessStopper stopper(control_, clock_, timing_);
    // killed still succeeds, with a note on out; stillRunning returns before the record is
    // removed, so a later unload can try again.
    switch (stopper.stop(*remembered)) {
      case ProcessStopper::Outcome::stopped:
        break;
      case ProcessStopper::Outcome::killed:
        out << definition.label << ": pid " << remembered->pid << " ignored SIGTERM and was killed\n";
        break;
      case ProcessStopper::Outcome::stillRunning:
        err << "launchctl: " << definition.label << ": pid " << remembered->pid << " is still running after SIGKILL\n";
        return ExitStatus::failure;
    }
    record.remove();
  } catch (const std::system_error& e) {
    err << "launchctl: " << definition.label << ": " << e.what() << '\n';
    return ExitStatus::failure;
  }
  return ExitStatus::success;
}

}  // namespace pelk::launchctl
