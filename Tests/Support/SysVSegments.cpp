#include "Tests/Support/SysVSegments.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace pelk::test {

namespace {

// The System V segment a line of /proc/PID/maps or smaps names ("ADDRESSES PERMISSIONS OFFSET
// DEVICE INODE [NAME]", the name "/SYSV<key>"): its id and address; none for another mapping.
std::optional<SysVSegment> segmentMapped(std::istringstream& words, const std::string& addresses) {
  std::string permissions, offset, device, name;
  long inode = 0;
  words >> permissions >> offset >> device >> inode >> name;
  if (!name.starts_with("/SYSV")) return std::nullopt;
  return SysVSegment{.id = static_cast<int>(inode), .address = std::stoull(addresses, nullptr, 16)};
}

}  // namespace

std::vector<SysVSegment> sysVSegments(pid_t pid) {
  std::vector<SysVSegment> segments;
  std::ifstream map("/proc/" + std::to_string(pid) + "/smaps");
  // The segment whose fields follow, if the last mapping was one.
  bool inSegment = false;
  for (std::string line; std::getline(map, line);) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (!first.empty() && first.back() == ':') {
      // A field of the mapping above: "Size:   2097152 kB".
      std::size_t kib = 0;
      if (!inSegment || !(words >> kib)) continue;
      if (first == "Size:") segments.back().bytes = kib * 1024;
      if (first == "Rss:") segments.back().residentBytes = kib * 1024;
      continue;
    }
    // A mapping.
    const std::optional<SysVSegment> segment = segmentMapped(words, first);
    inSegment = segment.has_value();
    if (inSegment) segments.push_back(*segment);
  }
  return segments;
}

std::vector<pid_t> otherProcessesAttaching(int id) {
  std::vector<pid_t> processes;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<pid_t>(std::stol(name));
    if (pid == getpid()) continue;
    std::ifstream map(entry.path() / "maps");
    for (std::string line; std::getline(map, line);) {
      std::istringstream words(line);
      std::string addresses;
      words >> addresses;
      if (const auto segment = segmentMapped(words, addresses); segment && segment->id == id) {
        processes.push_back(pid);
        break;
      }
    }
  }
  return processes;
}

std::string describe(const std::vector<SysVSegment>& segments) {
  if (segments.empty()) return "no System V segments";
  std::ostringstream text;
  for (const SysVSegment& segment : segments) {
    if (text.tellp() > 0) text << ", ";
    text << segment.bytes / 1024 << " KiB (" << segment.residentBytes / 1024 << " KiB resident)";
  }
  return text.str();
}

}  // namespace pelk::test
