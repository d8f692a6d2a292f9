#pragma once

#include <ostream>
#include <vector>

#include "Platform/Desktop/CaptureDeviceProvider.h"

namespace pelk::desktop {
// Readable in test failures.
inline void PrintTo(const CaptureDevice& device, std::ostream* out) {
  *out << "{\"" << device.uniqueID << "\", \"" << device.localizedName << "\"}";
}
}  // namespace pelk::desktop

namespace pelk::test {

// Capture devices set by the test, and how often each list was asked for.
struct FakeCaptureDeviceProvider final : desktop::CaptureDeviceProvider {
  std::vector<desktop::CaptureDevice> microphoneList;
  std::vector<desktop::CaptureDevice> cameraList;
  int microphoneListings = 0;
  int cameraListings = 0;

  std::vector<desktop::CaptureDevice> microphones() override {
    ++microphoneListings;
    return microphoneList;
  }
  std::vector<desktop::CaptureDevice> cameras() override {
    ++cameraListings;
    return cameraList;
  }
};

}  // namespace pelk::test
