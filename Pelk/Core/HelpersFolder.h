#pragma once

#include <filesystem>

namespace pelk {

// The folder that stands in for the application bundle's helpers: ../libexec/pelk-desktop
// relative to the running executable (found through /proc/self/exe, so a moved installation
// still finds its own helpers). It holds "launchctl" (our stand-in) and "pelk" (the service's
// command-line tool, absent unless installed).
//
// Thread-safety: safe from any thread.
std::filesystem::path helpersFolder();

}  // namespace pelk
