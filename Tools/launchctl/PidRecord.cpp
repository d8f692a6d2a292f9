#include "Tools/launchctl/PidRecord.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <system_error>

#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/FileDescriptor.h"

namespace pelk::launchctl {

PidRecord::PidRecord(const std::filesystem::path& folder, const std::string& label) : path_(folder / (label + ".pid")) {}

std::optional<ProcessIdentity> PidRecord::read() const {
  std::string text;
  try {
    // Non-blocking, so that a named pipe in the record's place is no record instead of a wait
    // for a writer that never comes (with the agent's lock held and the app awaiting us).
    core::FileDescriptor fd = core::FileDescriptor::open(path_, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (!S_ISREG(fd.status(path_.string()).st_mode)) return std::nullopt;
    text = fd.readAll(path_.string());
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  std::istringstream in(text);
  long long pid = 0;
  unsigned long long startTime = 0;
  if (!(in >> pid >> startTime) || pid <= 0 || pid > 0x7fffffff) return std::nullopt;
  return ProcessIdentity{static_cast<pid_t>(pid), startTime};
}

void PidRecord::write(const ProcessIdentity& identity) const {
  core::AtomicFile::write(path_, std::to_string(identity.pid) + " " + std::to_string(identity.startTime) + "\n");
}

void PidRecord::remove() const {
  std::error_code error;
  if (!std::filesystem::remove(path_, error) && error) {
    throw std::system_error(error, "remove " + path_.string());
  }
}

}  // namespace pelk::launchctl
