#include "Tests/Support/ScreenshotFile.h"

#include "Tests/Support/BuildTreePath.h"

namespace pelk::test {

std::filesystem::path screenshotFile(const std::string& name) {
  // Pictures tests save for people to look at go to one folder of the build.
  const std::filesystem::path folder = buildTreePath("screenshots");
  std::filesystem::create_directories(folder);
  return folder / (name + ".png");
}

}  // namespace pelk::test
