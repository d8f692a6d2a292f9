#pragma once

#include <filesystem>
#include <string>

namespace pelk::test {

// Where a test saves its picture NAME for people to look at: NAME.png in the build's screenshots
// folder, which is made if missing. Pictures are never compared against anything; names are the
// files' names, so two tests must not share one.
//
// Thread-safety: any thread; the folder is made with the file system's own atomicity.
std::filesystem::path screenshotFile(const std::string& name);

}  // namespace pelk::test
