#pragma once

#include <glibmm/main.h>
#include <gtest/gtest.h>
#include <sigc++/connection.h>

#include <functional>
#include <memory>

#include "Pelk/App/AppServices.h"
#include "Pelk/App/PelkDesktopApp.h"

namespace pelk::test {

// Runs `app` in this process until `scenario` returns; the scenario starts from the main loop
// once the application has activated (its main window is shown), and the application then quits
// as its "quit" action does. Waits inside the scenario iterate the main context. The test fails
// unless the scenario ran: an application whose main loop ends before it (another instance owns
// the bus name, or activation ends the application) has tested nothing.
//
// Thread-safety: the test thread, which must not own the main context.
inline void runApp(const Glib::RefPtr<PelkDesktopApp>& app, const std::function<void(PelkDesktopApp&)>& scenario) {
  bool activated = false;
  bool ran = false;
  sigc::connection start;
  app->signal_activate().connect(
      [&] {
        if (activated) return;
        activated = true;
        start = Glib::signal_idle().connect([&] {
          ran = true;
          scenario(*app);
          app->activate_action("quit");
          return false;
        });
      },
      /*after=*/true);
  char name[] = "pelk-desktop-tests";
  char* argv[] = {name, nullptr};
  EXPECT_EQ(app->run(1, argv), 0);
  // A scenario that did not run here must not run later, from another test's main loop, over
  // this frame's variables.
  start.disconnect();
  EXPECT_TRUE(ran) << (activated ? "the application's main loop ended before the scenario ran"
                                 : "the application never activated (another instance owns the bus name?)");
}

// The same over a new application made from `services`.
inline void runApp(const std::shared_ptr<AppServices>& services, const std::function<void(PelkDesktopApp&)>& scenario) {
  runApp(PelkDesktopApp::create(services), scenario);
}

}  // namespace pelk::test
