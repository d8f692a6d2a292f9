/*
 * Finds the build folder once per process, by walking up from the executable's real path to the
 * first folder that holds CMakeCache.txt, then joins relative names onto it and normalises the
 * result.
 */
#include "Tests/Support/BuildTreePath.h"

#include <stdexcept>
#include <system_error>

namespace pelk::test {

namespace {

std::filesystem::path findBuildTree() {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw std::runtime_error("cannot read /proc/self/exe: " + error.message());
  for (auto folder = executable.parent_path(); !folder.empty(); folder = folder.parent_path()) {
    if (std::filesystem::exists(folder / "CMakeCache.txt", error)) return folder;
    // The root's parent is the root itself, so without this check the loop would never end there.
    if (folder == folder.root_path()) break;
  }
  throw std::runtime_error("no build folder (CMakeCache.txt) above " + executable.string());
}

}  // namespace

const std::filesystem::path& buildTree() {
  static const std::filesystem::path tree = findBuildTree();
  return tree;
}

std::filesystem::path buildTreePath(std::string_view relative) {
  return (buildTree() / relative).lexically_normal();
}

}  // namespace pelk::test
