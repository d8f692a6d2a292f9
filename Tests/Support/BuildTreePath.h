#pragma once

#include <filesystem>
#include <string_view>

namespace pelk::test {

// The programs and files tests run or read (the fakes, the built client, the desktop entry) are
// named relative to the build folder, not by absolute paths baked in at configure time: a second
// checkout then compiles the same command lines, so the compiler cache serves it.
//
// buildTreePath("Tests/Fakes/pelk-fake-service") is that path inside the build folder of the
// running program, found as the nearest folder above the executable that holds CMakeCache.txt
// (so a test runs the same from ctest and by hand). Throws std::runtime_error when there is none.
// Thread-safety: safe from any thread; the folder is looked up once per process.
std::filesystem::path buildTreePath(std::string_view relative);

// The build folder itself (see buildTreePath).
const std::filesystem::path& buildTree();

}  // namespace pelk::test
