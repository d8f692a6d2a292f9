/*
 * Checks the three ways LaunchActivation gets a launch's activation token. A token is captured
 * once from a process's environment and taken at most once. It is read from the platform data of
 * an activation. It is stripped from that platform data when it runs past maximumTokenLength. Each
 * case builds its input by hand, either as a null-ended environment array or as a vardict that
 * always carries a cwd entry beside the keys under test.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Platform/Desktop/LaunchActivation.h"

namespace pelk::desktop {
namespace {

TEST(LaunchActivationTest, TheLaunchersTokenIsTakenFromTheEnvironmentAtStartOnce) {
  // One character over the cap, so this XDG_ACTIVATION_TOKEN is passed over: the cases expect
  // DESKTOP_STARTUP_ID instead, or nothing when that is absent.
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
    // A null pointer ends the array, as it ends the process environment.
    environment.push_back(nullptr);
    LaunchActivation::captureAtProcessStart(environment.data());
    EXPECT_EQ(LaunchActivation::takeLaunchToken(), c.expected) << (c.environment.empty() ? "" : c.environment[0]);
    // A second take after the same capture yields nothing, because the token is handed out once.
    EXPECT_EQ(LaunchActivation::takeLaunchToken(), std::nullopt);
  }
}

TEST(LaunchActivationTest, AnActivationsTokenIsReadFromEitherKeyOfItsPlatformData) {
  const auto data = [](std::vector<std::pair<const char*, const char*>> items) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "cwd", g_variant_new_bytestring("/home/ada"));
    for (const auto& [key, value] : items) g_variant_builder_add(&builder, "{sv}", key, g_variant_new_string(value));
    // Sinking turns the builder's floating result into an owned reference, which the loop releases
    // after each case.
    return g_variant_ref_sink(g_variant_builder_end(&builder));
  };
  struct Case {
    GVariant* platformData;
    std::optional<std::string> expected;
  };
  // An empty activation-token counts as no token, and when both keys are present activation-token
  // wins over desktop-startup-id.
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

// Tokens over the cap are dropped from an activation's platform data, under either key; the rest
// of the data stays as it was.
TEST(LaunchActivationTest, TokensOverTheCapAreDroppedFromAnActivationsPlatformData) {
  // A token exactly at the cap is kept, and one character more is dropped.
  const std::string longest(LaunchActivation::maximumTokenLength, 't');
  const std::string overlong(LaunchActivation::maximumTokenLength + 1, 't');
  const auto data = [](std::vector<std::pair<const char*, GVariant*>> items) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "cwd", g_variant_new_bytestring("/home/ada"));
    for (const auto& [key, value] : items) g_variant_builder_add(&builder, "{sv}", key, value);
    // Wrapped as a Glib::VariantBase so that cases can be compared with equal() and shown with
    // print().
    return Glib::VariantBase(g_variant_ref_sink(g_variant_builder_end(&builder)));
  };
  const auto text = [](const std::string& value) { return g_variant_new_string(value.c_str()); };
  struct Case {
    Glib::VariantBase platformData;
    Glib::VariantBase expected;
    std::vector<std::string> dropped;
  };
  for (const Case& c : std::vector<Case>{
           {data({{"activation-token", text(longest)}}), data({{"activation-token", text(longest)}}), {}},
           {data({{"activation-token", text(overlong)}}), data({}), {"activation-token"}},
           {data({{"desktop-startup-id", text(overlong)}, {"activation-token", text("wayland-token")}}),
            data({{"activation-token", text("wayland-token")}}),
            {"desktop-startup-id"}},
           {data({{"activation-token", text(overlong)}, {"desktop-startup-id", text(overlong)}}),
            data({}),
            {"activation-token", "desktop-startup-id"}},
           // Read as a token only as a string; any other key is not a token.
           {data({{"activation-token", g_variant_new_bytestring(overlong.c_str())}, {"note", text(overlong)}}),
            data({{"activation-token", g_variant_new_bytestring(overlong.c_str())}, {"note", text(overlong)}}),
            {}},
       }) {
    std::vector<std::string> dropped;
    // dropped collects the removed keys in the order they are first met.
    const Glib::VariantBase checked = LaunchActivation::withoutOverlongTokens(c.platformData, &dropped);
    EXPECT_TRUE(checked.equal(c.expected)) << checked.print().substr(0, 200);
    EXPECT_EQ(dropped, c.dropped);
  }
  // A key repeated on the bus is named once.
  std::vector<std::pair<const char*, GVariant*>> repeated;
  // There are 1000 entries alternating the two keys, desktop-startup-id first, so each key repeats
  // 500 times yet must appear once in dropped, in first-met order.
  for (int i = 0; i < 1000; ++i) {
    repeated.emplace_back(i % 2 ? "activation-token" : "desktop-startup-id", text(overlong));
  }
  std::vector<std::string> dropped;
  EXPECT_TRUE(LaunchActivation::withoutOverlongTokens(data(repeated), &dropped).equal(data({})));
  EXPECT_EQ(dropped, (std::vector<std::string>{"desktop-startup-id", "activation-token"}));
  const Glib::VariantBase notADictionary(g_variant_ref_sink(g_variant_new_string(overlong.c_str())));
  // Platform data that is not a dictionary comes back unchanged, and the dropped list is optional
  // here.
  EXPECT_TRUE(LaunchActivation::withoutOverlongTokens(notADictionary).equal(notADictionary));
}

}  // namespace
}  // namespace pelk::desktop
