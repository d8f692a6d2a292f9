#include "Platform/Desktop/URLLauncher.h"

namespace pelk::desktop {

bool URLLauncher::open(const std::string&) { return false; }

}  // namespace pelk::desktop
