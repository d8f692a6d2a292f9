#include "Tools/launchctl/ProcessIdentity.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace pelk::launchctl {

std::optional<ProcessIdentity> ProcessIdentity::current(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  if (!in) return std::nullopt;
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name (field 2) is in parentheses and may itself hold spaces and ')'.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string state;
  fields >> state;
  if (state.empty() || state == "Z" || state == "X") return std::nullopt;
  // Fields 4 to 21 come between the state and the start time.
  std::string field;
  for (int i = 4; i <= 22; ++i) fields >> field;
  ProcessIdentity identity{pid, 0};
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), identity.startTime);
  if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return identity;
}

bool ProcessIdentity::isRunning() const {
  const auto now = current(pid);
  return now && *now == *this;
}

}  // namespace pelk::launchctl
