#pragma once

#include <gtest/gtest.h>

namespace pelk::test {

// Fixture base for tests that make GTK windows on the headless wrapper's display: GTK and gtkmm
// are initialised once per process (a test suite without a display fails), and the test thread
// owns GLib's default main context from SetUp to TearDown, so main-actor code may also be called
// outside runMain. Fixtures that override SetUp or TearDown call these first and last.
//
// Thread-safety: the test thread only.
class GtkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;
};

// Initialises GTK and gtkmm for this process; false when there is no display. Repeated calls
// only report the outcome.
bool initGtk();

}  // namespace pelk::test
