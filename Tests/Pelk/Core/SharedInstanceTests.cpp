// The slot behind the services' shared(): the installed provider answers; asking before anything
// was installed, or installing twice, stops the process with a message naming the type rather
// than making an unwired instance.
#include <gtest/gtest.h>

#include <memory>

#include "Pelk/Core/SharedInstance.h"

namespace {

using pelk::SharedInstance;

// Types of the tests' own: the slots are process-wide, so no service's slot is touched and each
// test starts from an empty one.
struct Installed {};
struct NeverInstalled {};
struct InstalledTwice {};

TEST(SharedInstanceTest, TheInstalledProviderAnswersEveryCall) {
  int asked = 0;
  const auto instance = std::make_shared<Installed>();
  SharedInstance<Installed>::install("Installed", [&] {
    ++asked;
    return instance;
  });
  EXPECT_EQ(SharedInstance<Installed>::get("Installed"), instance);
  EXPECT_EQ(SharedInstance<Installed>::get("Installed"), instance);
  // Whether the instance is made once is the provider's business (the composition root makes
  // each service once); the slot itself keeps nothing.
  EXPECT_EQ(asked, 2);
}

using SharedInstanceDeathTest = ::testing::Test;

TEST_F(SharedInstanceDeathTest, AskingBeforeTheApplicationInstalledItStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(SharedInstance<NeverInstalled>::get("NeverInstalled"),
               "Fatal error: NeverInstalled: shared\\(\\) was called before the application installed it");
}

TEST_F(SharedInstanceDeathTest, ASecondInstallStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        SharedInstance<InstalledTwice>::install("InstalledTwice", [] { return std::make_shared<InstalledTwice>(); });
        SharedInstance<InstalledTwice>::install("InstalledTwice", [] { return std::make_shared<InstalledTwice>(); });
      },
      "Fatal error: InstalledTwice: its shared instance was installed twice");
}

}  // namespace
