#pragma once

#include <filesystem>
#include <optional>

#include "Tools/launchctl/ProcessIdentity.h"

namespace pelk::launchctl {

// The file in which direct mode remembers the process it started for an agent:
// <folder>/<Label>.pid holding "PID STARTTIME\n", written atomically (Platform/Core/AtomicFile).
// The record itself takes no lock: its users hold the agent's AgentLock around reading, starting
// and writing, so two stand-ins loading one agent at once start it once.
class PidRecord {
 public:
  PidRecord(const std::filesystem::path& folder, const std::string& label);

  const std::filesystem::path& path() const noexcept { return path_; }
  // Nothing when there is no record or it cannot be read as one.
  std::optional<ProcessIdentity> read() const;
  // Throws std::system_error naming the step that failed.
  void write(const ProcessIdentity& identity) const;
  // Removing a record that is not there is not an error; throws std::system_error otherwise.
  void remove() const;

 private:
  std::filesystem::path path_;
};

}  // namespace pelk::launchctl
