// Backend configuration read from the per-user defaults store of a throw-away home.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Pelk/Core/AppConfiguration.h"
#include "Platform/Core/SettingsStore.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/TemporaryHome.h"

namespace {

using namespace pelk;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Setting = std::variant<std::string, bool, std::int64_t, double>;

// One setting to write before the configuration is made; the variant lets a case store a value of
// the wrong type on purpose.
struct Stored {
  std::string key;
  Setting value;
};

// A table row: the settings to store, then the target, addresses and description expected back,
// with name used as the test's printed and generated name.
struct ConfigurationCase {
  std::string name;
  std::vector<Stored> settings;
  BackendTarget target;
  std::string webAppURL;
  std::string apiBaseURL;
  std::string description;
};

// Makes failure output print the case's name instead of its raw bytes.
void PrintTo(const ConfigurationCase& testCase, std::ostream* out) { *out << testCase.name; }

// std::visit calls the set overload that matches the held alternative, so a bool stays a bool and
// an int64 stays an integer in the store.
void store(core::SettingsStore& settings, const Stored& setting) {
  std::visit([&](const auto& value) { settings.set(setting.key, value); }, setting.value);
}

// A fresh temporary home per test, with the settings store backed by that home's settings file, so
// no case sees another's settings.
class AppConfigurationTableTest : public ::testing::TestWithParam<ConfigurationCase> {
 protected:
  test::TemporaryHome home_;
  std::shared_ptr<core::SettingsStore> settings_ = std::make_shared<core::SettingsStore>(home_.settingsFile());
};

// Every setting is written before the AppConfiguration is created, then all four queries are
// checked against the row.
TEST_P(AppConfigurationTableTest, ResolvesTargetAndAddresses) {
  const ConfigurationCase& testCase = GetParam();
  for (const Stored& setting : testCase.settings) store(*settings_, setting);

  const auto configuration = std::make_shared<AppConfiguration>(settings_);
  EXPECT_EQ(configuration->backendTarget(), testCase.target);
  EXPECT_EQ(configuration->webAppURL(), testCase.webAppURL);
  EXPECT_EQ(configuration->apiBaseURL(), testCase.apiBaseURL);
  EXPECT_EQ(configuration->targetDescription(), testCase.description);
}

// Staging uses the development address; every API address is the web address plus "/api".
const std::string production = "https://app.pelk.dev";
const std::string development = "https://dev.pelk.dev";

// The rows show the rules: backendTarget selects a target only on an exact match; otherwise a true
// boolean useDevelopmentServer selects local, and a flag stored as text does not; local takes
// devServerPort only as an integer from 4000 to 65535 in these rows, while 0, negatives, text and
// fractions give 3000; the description is the target's name, or host:port for local.
INSTANTIATE_TEST_SUITE_P(
    Settings, AppConfigurationTableTest,
    ::testing::Values(
        ConfigurationCase{"nothing stored", {}, BackendTarget::production, production, production + "/api", "production"},
        ConfigurationCase{"staging", {{"backendTarget", "staging"}}, BackendTarget::staging, development,
                          development + "/api", "staging"},
        ConfigurationCase{"staging wins over the legacy flag",
                          {{"backendTarget", "staging"}, {"useDevelopmentServer", true}},
                          BackendTarget::staging, development, development + "/api", "staging"},
        ConfigurationCase{"wrong case falls back to the legacy flag",
                          {{"backendTarget", "Staging"}, {"useDevelopmentServer", true}},
                          BackendTarget::local, "http://127.0.0.1:3000", "http://127.0.0.1:3000/api",
                          "127.0.0.1:3000"},
        ConfigurationCase{"empty target and legacy flag off",
                          {{"backendTarget", ""}, {"useDevelopmentServer", false}},
                          BackendTarget::production, production, production + "/api", "production"},
        ConfigurationCase{"target stored as another type", {{"backendTarget", true}}, BackendTarget::production,
                          production, production + "/api", "production"},
        ConfigurationCase{"legacy flag stored as text", {{"useDevelopmentServer", "true"}}, BackendTarget::production,
                          production, production + "/api", "production"},
        ConfigurationCase{"explicit production ignores the legacy flag",
                          {{"backendTarget", "production"}, {"useDevelopmentServer", true}},
                          BackendTarget::production, production, production + "/api", "production"},
        ConfigurationCase{"local with port 0",
                          {{"backendTarget", "local"}, {"devServerPort", std::int64_t{0}}},
                          BackendTarget::local, "http://127.0.0.1:3000", "http://127.0.0.1:3000/api",
                          "127.0.0.1:3000"},
        ConfigurationCase{"local with a negative port",
                          {{"backendTarget", "local"}, {"devServerPort", std::int64_t{-8080}}},
                          BackendTarget::local, "http://127.0.0.1:3000", "http://127.0.0.1:3000/api",
                          "127.0.0.1:3000"},
        ConfigurationCase{"local with port 4000",
                          {{"backendTarget", "local"}, {"devServerPort", std::int64_t{4000}}},
                          BackendTarget::local, "http://127.0.0.1:4000", "http://127.0.0.1:4000/api",
                          "127.0.0.1:4000"},
        ConfigurationCase{"local with the highest port",
                          {{"backendTarget", "local"}, {"devServerPort", std::int64_t{65535}}},
                          BackendTarget::local, "http://127.0.0.1:65535", "http://127.0.0.1:65535/api",
                          "127.0.0.1:65535"},
        ConfigurationCase{"local with a port stored as text",
                          {{"backendTarget", "local"}, {"devServerPort", "4000"}},
                          BackendTarget::local, "http://127.0.0.1:3000", "http://127.0.0.1:3000/api",
                          "127.0.0.1:3000"},
        ConfigurationCase{"local with a fractional port",
                          {{"backendTarget", "local"}, {"devServerPort", 4000.5}},
                          BackendTarget::local, "http://127.0.0.1:3000", "http://127.0.0.1:3000/api",
                          "127.0.0.1:3000"}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so "local with port 0" becomes
      // "local_with_port_0".
      std::string name;
      for (char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// The raw names round-trip for every target, and parsing is exact: no case folding, no trimming of
// spaces, no aliases.
TEST(BackendTargetTest, RawValuesAreExactAndOrdered) {
  EXPECT_THAT(allBackendTargets, ElementsAre(BackendTarget::production, BackendTarget::staging, BackendTarget::local));
  for (BackendTarget target : allBackendTargets) EXPECT_EQ(backendTargetFromRaw(rawValue(target)), target);
  EXPECT_EQ(rawValue(BackendTarget::local), "local");
  for (const char* raw : {"", "Local", "PRODUCTION", " staging", "staging ", "dev"}) {
    EXPECT_EQ(backendTargetFromRaw(raw), std::nullopt) << raw;
  }
}

class AppConfigurationTest : public ::testing::Test {
 protected:
  test::TemporaryHome home_;
  std::shared_ptr<core::SettingsStore> settings_ = std::make_shared<core::SettingsStore>(home_.settingsFile());
};

// Nothing is cached: each query rereads the store, so removing backendTarget returns production
// even though devServerPort is still stored.
TEST_F(AppConfigurationTest, EveryQueryReadsTheStoreAgain) {
  const auto configuration = std::make_shared<AppConfiguration>(settings_);
  const auto settings = settings_;
  EXPECT_EQ(configuration->backendTarget(), BackendTarget::production);

  settings->set("backendTarget", "local");
  settings->set("devServerPort", 4321);
  EXPECT_EQ(configuration->backendTarget(), BackendTarget::local);
  EXPECT_EQ(configuration->webAppURL(), "http://127.0.0.1:4321");

  settings->remove("backendTarget");
  EXPECT_EQ(configuration->backendTarget(), BackendTarget::production);
  EXPECT_EQ(configuration->webAppURL(), production);
}

// Creation logs exactly one info record whose target and address are shown as <private>.
TEST_F(AppConfigurationTest, CreationWritesOneLineWithTargetAndAddress) {
  settings_->set("backendTarget", "local");
  test::LogCapture capture;
  const AppConfiguration configuration(settings_);
  EXPECT_THAT(capture.records(), ElementsAre(core::LogRecord{core::LogLevel::info, "com.pelk.desktop", "AppConfig",
                                                              "App config: target=<private>, url=<private>"}));
  // Questions after creation log nothing.
  capture.clear();
  configuration.webAppURL();
  EXPECT_THAT(capture.messages("AppConfig"), IsEmpty());
}

TEST_F(AppConfigurationTest, PortBeyondTheRangeFallsBackAndIsReportedOnce) {
  // Made first: its creation line reads the port too.
  const auto configuration = std::make_shared<AppConfiguration>(settings_);
  const auto settings = settings_;
  settings->set("backendTarget", "local");
  settings->set("devServerPort", std::int64_t{65536});
  // The capture starts after creation, so only messages from the queries below are counted.
  test::LogCapture capture;

  EXPECT_EQ(configuration->webAppURL(), "http://127.0.0.1:3000");
  EXPECT_EQ(configuration->apiBaseURL(), "http://127.0.0.1:3000/api");
  EXPECT_EQ(configuration->targetDescription(), "127.0.0.1:3000");
  // Three queries with 65536 stored produce this one message, not one per query.
  EXPECT_THAT(capture.messages("AppConfig"), ElementsAre("Stored devServerPort 65536 is above 65535, using 3000"));

  // A different out-of-range value is reported again on its first query, raising the count to two.
  settings->set("devServerPort", std::int64_t{9'999'999'999});
  EXPECT_EQ(configuration->webAppURL(), "http://127.0.0.1:3000");
  EXPECT_EQ(capture.messages("AppConfig").size(), 2u);
}

// A build number of "0" or empty becomes "dev" and an empty version becomes "0.1.0"; any other
// value is returned unchanged.
TEST(AppConfigurationVersionTest, BuildNumberZeroIsDevAndOthersPassThrough) {
  EXPECT_EQ(AppConfiguration::normalizedBuildNumber("0"), "dev");
  EXPECT_EQ(AppConfiguration::normalizedBuildNumber(""), "dev");
  EXPECT_EQ(AppConfiguration::normalizedBuildNumber("17"), "17");
  EXPECT_EQ(AppConfiguration::normalizedAppVersion(""), "0.1.0");
  EXPECT_EQ(AppConfiguration::normalizedAppVersion("2.3.4"), "2.3.4");
  // This build's values, as CMake configured them.
  EXPECT_EQ(AppConfiguration::appVersion(), PELK_TEST_PROJECT_VERSION);
  // The reported build number is the configured one after the same normalization, so a "0" build
  // reports "dev".
  EXPECT_EQ(AppConfiguration::buildNumber(), AppConfiguration::normalizedBuildNumber(PELK_TEST_BUILD_NUMBER));
}

}  // namespace
