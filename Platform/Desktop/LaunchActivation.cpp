#include "Platform/Desktop/LaunchActivation.h"

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/wayland/gdkwayland.h>
#endif

namespace pelk::desktop {

namespace {

// Written once, before main; read once, in main.
char capturedToken[LaunchActivation::maximumTokenLength + 1];

constexpr const char* forwardedTokenKey = "pelk-launch-token";

// What runs at process start may run before the sanitizers' runtimes and the C library are
// ready: plain loops over plain memory, neither instrumented nor calling anything.
#define PELK_AT_PROCESS_START __attribute__((no_sanitize("address", "undefined")))

// The value of `entry` ("NAME=value") when it names `name`.
PELK_AT_PROCESS_START const char* valueOf(const char* entry, const char* name) noexcept {
  while (*name && *entry == *name) {
    ++entry;
    ++name;
  }
  return *name == '\0' && *entry == '=' ? entry + 1 : nullptr;
}

PELK_AT_PROCESS_START void keep(const char* value) noexcept {
  std::size_t length = 0;
  while (value[length] != '\0') {
    if (++length > LaunchActivation::maximumTokenLength) return;
  }
  if (length == 0) return;
  for (std::size_t i = 0; i <= length; ++i) capturedToken[i] = value[i];
}

GApplicationClass* parentClass(GApplication* application) {
  return G_APPLICATION_CLASS(g_type_class_peek_parent(G_APPLICATION_GET_CLASS(application)));
}

void addPlatformData(GApplication* application, GVariantBuilder* builder) {
  if (auto* parent = parentClass(application); parent->add_platform_data)
    parent->add_platform_data(application, builder);
  auto* token = static_cast<gchar*>(g_object_steal_data(G_OBJECT(application), forwardedTokenKey));
  if (!token) return;
  g_variant_builder_add(builder, "{sv}", LaunchActivation::activationTokenKey, g_variant_new_string(token));
  g_variant_builder_add(builder, "{sv}", LaunchActivation::startupIdKey, g_variant_new_string(token));
  g_free(token);
}

}  // namespace

PELK_AT_PROCESS_START void LaunchActivation::captureAtProcessStart(char** environment) noexcept {
  if (!environment) return;
  const char* startupId = nullptr;
  const char* activationToken = nullptr;
  for (char** entry = environment; *entry; ++entry) {
    if (const char* value = valueOf(*entry, "XDG_ACTIVATION_TOKEN")) activationToken = value;
    if (const char* value = valueOf(*entry, "DESKTOP_STARTUP_ID")) startupId = value;
  }
  // A launcher that sets both means the same launch; the Wayland token is the one a Wayland
  // compositor takes.
  if (activationToken) keep(activationToken);
  if (!capturedToken[0] && startupId) keep(startupId);
}

std::optional<std::string> LaunchActivation::takeLaunchToken() {
  unsetenv("XDG_ACTIVATION_TOKEN");
  unsetenv("DESKTOP_STARTUP_ID");
  if (!capturedToken[0] || !g_utf8_validate(capturedToken, -1, nullptr)) return std::nullopt;
  std::string token = capturedToken;
  capturedToken[0] = '\0';
  return token;
}

void LaunchActivation::forwardInPlatformData(GApplication* application, std::optional<std::string> token) {
  // GApplication asks its class for the platform data; giomm does not wrap that virtual function,
  // so it is set on the class of the application's own (derived) type, which no other type shares.
  GApplicationClass* applicationClass = G_APPLICATION_GET_CLASS(application);
  const GType type = G_TYPE_FROM_CLASS(applicationClass);
  if (type == G_TYPE_APPLICATION || type == GTK_TYPE_APPLICATION) return;
  applicationClass->add_platform_data = &addPlatformData;
  if (token && !token->empty()) {
    g_object_set_data_full(G_OBJECT(application), forwardedTokenKey, g_strdup(token->c_str()), g_free);
  }
}

Glib::VariantBase LaunchActivation::withoutOverlongTokens(const Glib::VariantBase& platformData,
                                                          std::vector<std::string>* droppedKeys) {
  GVariant* data = const_cast<GVariant*>(platformData.gobj());
  if (!data || !g_variant_is_of_type(data, G_VARIANT_TYPE_VARDICT)) return platformData;
  GVariantBuilder kept;
  g_variant_builder_init(&kept, G_VARIANT_TYPE_VARDICT);
  bool dropped = false;
  GVariantIter entries;
  g_variant_iter_init(&entries, data);
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  while (g_variant_iter_loop(&entries, "{&sv}", &key, &value)) {
    const std::string_view name = key;
    // GTK and tokenFrom read a token only as a string.
    const bool token =
        (name == activationTokenKey || name == startupIdKey) && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING);
    gsize length = 0;
    if (token) g_variant_get_string(value, &length);
    if (token && length > maximumTokenLength) {
      dropped = true;
      // Named once however often it comes: a dictionary on the bus may repeat a key any number
      // of times, and the caller's notice lists these.
      if (droppedKeys && std::find(droppedKeys->begin(), droppedKeys->end(), name) == droppedKeys->end()) {
        droppedKeys->emplace_back(name);
      }
    } else {
      g_variant_builder_add(&kept, "{sv}", key, value);
    }
  }
  if (!dropped) {
    g_variant_builder_clear(&kept);
    return platformData;
  }
  return Glib::VariantBase(g_variant_ref_sink(g_variant_builder_end(&kept)));
}

std::optional<std::string> LaunchActivation::tokenFrom(GVariant* platformData) {
  if (!platformData || !g_variant_is_of_type(platformData, G_VARIANT_TYPE_VARDICT)) return std::nullopt;
  for (const char* key : {activationTokenKey, startupIdKey}) {
    const gchar* token = nullptr;
    if (g_variant_lookup(platformData, key, "&s", &token) && token && *token) return std::string(token);
  }
  return std::nullopt;
}

void LaunchActivation::present(Gtk::Window& window, const std::optional<std::string>& token) {
  if (token && !token->empty()) {
    GdkDisplay* display = window.get_display() ? window.get_display()->gobj() : nullptr;
#ifdef GDK_WINDOWING_WAYLAND
    if (display && GDK_IS_WAYLAND_DISPLAY(display)) {
      // GTK 4.8 activates a window with the display's token at its next present; a window's own
      // startup id reaches only X.
      gdk_wayland_display_set_startup_notification_id(display, token->c_str());
    } else {
      window.set_startup_id(*token);
    }
#else
    (void)display;
    window.set_startup_id(*token);
#endif
  }
  window.present();
}

}  // namespace pelk::desktop
