/*
 * Runs a program synchronously with g_spawn_sync and captures both outputs into a ProgramRun;
 * outputOf keeps only standard output.
 */
#include "Tests/Support/ProgramOutput.h"

#include <glib.h>

#include "Platform/Core/GLibOwners.h"

namespace pelk::test {

ProgramRun runProgram(const std::vector<std::string>& argv) {
  std::vector<char*> arguments;
  // argv's strings outlive the call, so their buffers serve as the null-terminated array.
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  core::GChars out;
  core::GChars err;
  core::GErrorOwner error;
  gint status = 0;
  ProgramRun run;
  if (!g_spawn_sync(nullptr, arguments.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, out.out(), err.out(),
                    &status, error.out())) {
    run.err = error.message();
    return run;
  }
  // A nonzero exit or a signal leaves ok false, but out and err are still filled.
  run.ok = g_spawn_check_wait_status(status, nullptr);
  run.out = out ? out.get() : "";
  run.err = err ? err.get() : "";
  return run;
}

std::string outputOf(const std::vector<std::string>& argv) { return runProgram(argv).out; }

}  // namespace pelk::test
