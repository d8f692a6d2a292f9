#pragma once

#include <vector>

#include "Platform/Desktop/CaptureDevice.h"

namespace pelk::desktop {

// Lists the capture devices present now. Each call asks the system afresh and returns the devices
// in the order the system gives them: no sorting, no filtering, no removal of duplicates. A
// system without audio or video gives empty lists; a listing never fails.
//
// Thread-safety and time-outs: stated by each implementation.
class CaptureDeviceProvider {
 public:
  virtual ~CaptureDeviceProvider() = default;

  virtual std::vector<CaptureDevice> microphones() = 0;
  virtual std::vector<CaptureDevice> cameras() = 0;
};

}  // namespace pelk::desktop
