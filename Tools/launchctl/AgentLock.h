#pragma once

#include <filesystem>
#include <string>

#include "Platform/Core/FileDescriptor.h"

namespace pelk::launchctl {

// Serialises direct-mode operations on one agent across processes: an exclusive flock(2) on
// <folder>/<Label>.lock, held for the life of the object. The sync service may run two loads at
// once (a start while the window's validation reloads); without this, both could find no
// running program and start one each. Released by the kernel when the process ends, so a
// crashed stand-in never leaves it held. Waits without a time-out: a holder only works for the
// bounded time an operation takes. Move-only; one owner.
class AgentLock {
 public:
  // Creates the folder (mode 0700) and the lock file when missing. Throws std::system_error
  // naming the step that failed.
  AgentLock(const std::filesystem::path& folder, const std::string& label);

 private:
  core::FileDescriptor fd_;
};

}  // namespace pelk::launchctl
