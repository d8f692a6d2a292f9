#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pelk::launchctl::test {

// Property lists for tests, written through libplist as the sync service writes them.
struct AgentPlist {
  std::string label = "com.pelk.test";
  std::vector<std::string> programArguments;
  std::optional<bool> runAtLoad = true;
  std::optional<bool> keepAlive = true;
  std::optional<std::string> standardOutPath;
  std::optional<std::string> standardErrorPath;

  std::string xml() const;
  std::string binary() const;
  // Writes xml() to `file` and returns its path.
  std::filesystem::path writeTo(const std::filesystem::path& file) const;
};

// Writes `contents` to `file` as they stand.
void writeFile(const std::filesystem::path& file, const std::string& contents);
std::string readFile(const std::filesystem::path& file);

}  // namespace pelk::launchctl::test
