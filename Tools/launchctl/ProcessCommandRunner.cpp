/*
 * Converts core::ProcessRunner's result into a CommandResult, passing the largest size_t as the
 * output limit and moving the captured output across.
 */
#include "Tools/launchctl/ProcessCommandRunner.h"

#include <limits>
#include <utility>

#include "Platform/Core/ProcessRunner.h"

namespace pelk::launchctl {

CommandResult ProcessCommandRunner::run(const std::vector<std::string>& argv) {
  core::ProcessRunner::Result ran = core::ProcessRunner::runCommand(argv, std::numeric_limits<std::size_t>::max());
  return {ran.status, std::move(ran.output)};
}

}  // namespace pelk::launchctl
