#include "Tools/launchctl/PidRecord.h"

#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "Platform/Core/AtomicFile.h"

namespace pelk::launchctl {

PidRecord::PidRecord(const std::filesystem::path& folder, const std::string& label) : path_(folder / (label + ".pid")) {}

std::optional<ProcessIdentity> PidRecord::read() const {
  std::ifstream in(path_);
  if (!in) return std::nullopt;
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
