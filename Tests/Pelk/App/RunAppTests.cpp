// The end-to-end tests' runner itself: a scenario that never ran must fail the test that gave it,
// or those tests could pass without one of their checks.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <memory>

#include "Pelk/App/PelkDesktopApp.h"
#include "Platform/Core/SettingsStore.h"
#include "Tests/Pelk/App/RunApp.h"
#include "Tests/Pelk/App/TestAppServices.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/TemporaryHome.h"

namespace {

TEST(RunApp, FailsWhenTheApplicationEndsBeforeTheScenarioRuns) {
  pelk::test::TemporaryHome home;
  const auto services =
      pelk::test::makeTestAppServices(home, std::make_shared<pelk::core::SettingsStore>(home.settingsFile()));
  auto app = pelk::PelkDesktopApp::create(services);
  // An activation that ends the application at once, before its main loop turns.
  app->signal_activate().connect([&] { app->quit(); });
  bool scenarioRan = false;
  EXPECT_NONFATAL_FAILURE(pelk::test::runApp(app, [&](pelk::PelkDesktopApp&) { scenarioRan = true; }),
                          "the application's main loop ended before the scenario ran");
  // Nor does it run later, from whatever iterates the main context next.
  pelk::test::settleMainLoop();
  EXPECT_FALSE(scenarioRan);
}

}  // namespace
