#include "Tests/Support/ScreenshotFile.h"

namespace pelk::test {

std::filesystem::path screenshotFile(const std::string& name) {
  const std::filesystem::path folder = PELK_SCREENSHOT_DIR;
  std::filesystem::create_directories(folder);
  return folder / (name + ".png");
}

}  // namespace pelk::test
