#include <gio/gio.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Platform/Desktop/LaunchActivation.h"

namespace pelk::desktop {
namespace {

TEST(LaunchActivationTest, TheLaunchersTokenIsTakenFromTheEnvironmentAtStartOnce) {
  const std::string overlong = "XDG_ACTIVATION_TOKEN=" + std::string(LaunchActivation::maximumTokenLength + 1, 'a');
  struct Case {
    std::vector<const char*> environment;
    std::optional<std::string> expected;
  };
  for (const Case& c : std::vector<Case>{
           {{"HOME=/home/ada", "DESKTOP_STARTUP_ID=files-1-host-pelk-0_TIME42"}, "files-1-host-pelk-0_TIME42"},
           // The Wayland token wins, wherever it stands.
           {{"XDG_ACTIVATION_TOKEN=wayland-token", "DESKTOP_STARTUP_ID=x-id"}, "wayland-token"},
           {{"DESKTOP_STARTUP_ID=x-id", "XDG_ACTIVATION_TOKEN=wayland-token"}, "wayland-token"},
           {{overlong.c_str(), "DESKTOP_STARTUP_ID=x-id"}, "x-id"},
           {{overlong.c_str()}, std::nullopt},
           {{"XDG_ACTIVATION_TOKEN_SAVED=other", "DESKTOP_STARTUP_ID="}, std::nullopt},
           {{}, std::nullopt},
       }) {
    std::vector<char*> environment;
    for (const char* entry : c.environment) environment.push_back(const_cast<char*>(entry));
    environment.push_back(nullptr);
    LaunchActivation::captureAtProcessStart(environment.data());
    EXPECT_EQ(LaunchActivation::takeLaunchToken(), c.expected) << (c.environment.empty() ? "" : c.environment[0]);
    EXPECT_EQ(LaunchActivation::takeLaunchToken(), std::nullopt);
  }
}

TEST(LaunchActivationTest, AnActivationsTokenIsReadFromEitherKeyOfItsPlatformData) {
  const auto data = [](std::vector<std::pair<const char*, const char*>> items) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "cwd", g_variant_new_bytestring("/home/ada"));
    for (const auto& [key, value] : items) g_variant_builder_add(&builder, "{sv}", key, g_variant_new_string(value));
    return g_variant_ref_sink(g_variant_builder_end(&builder));
  };
  struct Case {
    GVariant* platformData;
    std::optional<std::string> expected;
  };
  for (const Case& c : std::vector<Case>{
           {data({}), std::nullopt},
           {data({{"desktop-startup-id", "x-id"}}), "x-id"},
           {data({{"activation-token", "wayland-token"}}), "wayland-token"},
           {data({{"desktop-startup-id", "x-id"}, {"activation-token", "wayland-token"}}), "wayland-token"},
           {data({{"activation-token", ""}}), std::nullopt},
           {g_variant_ref_sink(g_variant_new_string("not a dictionary")), std::nullopt},
       }) {
    EXPECT_EQ(LaunchActivation::tokenFrom(c.platformData), c.expected);
    g_variant_unref(c.platformData);
  }
}

}  // namespace
}  // namespace pelk::desktop
