#include <gtest/gtest.h>

#include <vector>

#include "Platform/Desktop/XErrorTrap.h"

// After GoogleTest's headers: Xlib defines None, a name GoogleTest uses.
#include <X11/Xlib.h>

namespace pelk::desktop {
namespace {

// The errors the handler in place before the traps saw, by display.
std::vector<std::pair<Display*, int>> seenByPrevious;

int recordError(Display* display, XErrorEvent* event) {
  seenByPrevious.emplace_back(display, event->error_code);
  return 0;
}

// Connections of their own to the headless wrapper's X server, with a handler of the test's in
// place of Xlib's default (which ends the process).
class XErrorTrapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    first_ = XOpenDisplay(nullptr);
    second_ = XOpenDisplay(nullptr);
    ASSERT_NE(first_, nullptr) << "no X display";
    ASSERT_NE(second_, nullptr);
    seenByPrevious.clear();
    previous_ = XSetErrorHandler(&recordError);
  }
  void TearDown() override {
    XSetErrorHandler(previous_);
    if (first_) XCloseDisplay(first_);
    if (second_) XCloseDisplay(second_);
  }

  // A request the server refuses with BadPixmap (no such pixmap).
  static void refusedRequest(Display* display) { XFreePixmap(display, 0x1fffffff); }

  Display* first_ = nullptr;
  Display* second_ = nullptr;
  XErrorHandler previous_ = nullptr;
};

TEST_F(XErrorTrapTest, CatchesTheErrorsOfItsDisplaysRequestsMadeWhileItIsSet) {
  {
    XErrorTrap trap(first_);
    EXPECT_EQ(trap.sync(), 0);
    refusedRequest(first_);
    XResizeWindow(first_, 0x1fffffff, 1, 1);  // BadWindow, after the first error
    EXPECT_EQ(trap.sync(), BadPixmap) << "the first error's code";
    // Another display's error, and this display's from before the trap, are not its own.
    refusedRequest(second_);
    XSync(second_, False);
  }
  EXPECT_EQ(seenByPrevious, (std::vector<std::pair<Display*, int>>{{second_, BadPixmap}}));
  // Its handler is gone with it, with no error of its requests left to arrive.
  refusedRequest(first_);
  XSync(first_, False);
  EXPECT_EQ(seenByPrevious.size(), 2u);
}

TEST_F(XErrorTrapTest, NestedTrapsCatchTheErrorsOfTheirOwnRequests) {
  refusedRequest(first_);  // before any trap: not synced yet
  XErrorTrap outer(first_);
  XResizeWindow(first_, 0x1fffffff, 1, 1);  // BadWindow
  {
    XErrorTrap inner(first_);
    refusedRequest(first_);
    EXPECT_EQ(inner.sync(), BadPixmap);
  }
  EXPECT_EQ(outer.sync(), BadWindow);
  EXPECT_EQ(seenByPrevious, (std::vector<std::pair<Display*, int>>{{first_, BadPixmap}}))
      << "the error of the request made before the traps";
}

// Another library that sets its own handler while a trap lives, and puts back the one it found
// (the trap's) after the trap is gone: errors still reach the handler in place before the trap.
TEST_F(XErrorTrapTest, ErrorsReachTheHandlerBeforeTheTrapsOnceTheyAreGone) {
  XErrorHandler found = nullptr;
  {
    XErrorTrap trap(first_);
    found = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  XSetErrorHandler(found);
  refusedRequest(first_);
  XSync(first_, False);
  EXPECT_EQ(seenByPrevious, (std::vector<std::pair<Display*, int>>{{first_, BadPixmap}}));
}

}  // namespace
}  // namespace pelk::desktop
