#pragma once

#include <string>

namespace pelk::desktop {

// A camera or microphone as the system offers it: `uniqueID` is what a stored choice names (it
// stays the same across launches where the system allows), `localizedName` is what the user sees.
// Two devices may share a name; their ids tell them apart.
struct CaptureDevice {
  std::string uniqueID;
  std::string localizedName;

  friend bool operator==(const CaptureDevice&, const CaptureDevice&) = default;
};

}  // namespace pelk::desktop
