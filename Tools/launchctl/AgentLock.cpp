/*
 * Takes an exclusive flock on <folder>/<label>.lock, creating the folder and the file first, and
 * holds it through fd_ for as long as the object lives.
 */
#include "Tools/launchctl/AgentLock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <system_error>

#include "Platform/Core/AtomicFile.h"

namespace pelk::launchctl {

AgentLock::AgentLock(const std::filesystem::path& folder, const std::string& label) {
  core::AtomicFile::createFolders(folder);
  const auto path = folder / (label + ".lock");
  fd_ = core::FileDescriptor::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // Blocks while another process holds the lock. An EINTR retries; any other error throws, naming
  // the lock file.
  while (::flock(fd_.get(), LOCK_EX) != 0) {
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "lock " + path.string());
  }
}

}  // namespace pelk::launchctl
