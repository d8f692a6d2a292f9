#pragma once

#include <glibmm/main.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "Pelk/App/AppServices.h"
#include "Pelk/App/PelkDesktopApp.h"

namespace pelk::test {

// Runs a real application in this process, over `services`, until `scenario` returns; the
// scenario starts from the main loop once the application has activated (its main window is
// shown), and the application then quits as its "quit" action does. Waits inside the scenario
// iterate the main context.
//
// Thread-safety: the test thread, which must not own the main context.
inline void runApp(const std::shared_ptr<AppServices>& services, const std::function<void(PelkDesktopApp&)>& scenario) {
  auto app = PelkDesktopApp::create(services);
  bool ran = false;
  app->signal_activate().connect(
      [&] {
        if (ran) return;
        ran = true;
        Glib::signal_idle().connect_once([&] {
          scenario(*app);
          app->activate_action("quit");
        });
      },
      /*after=*/true);
  char name[] = "pelk-desktop-tests";
  char* argv[] = {name, nullptr};
  EXPECT_EQ(app->run(1, argv), 0);
  EXPECT_TRUE(ran) << "the application never started (another instance owns the bus name?)";
}

}  // namespace pelk::test
