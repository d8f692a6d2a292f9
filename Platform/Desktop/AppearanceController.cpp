/*
 * Keeps GTK's prefer-dark setting in line with the application's forced colour scheme or, lacking
 * one, with the desktop portal's colour-scheme. The constructor subscribes to SettingChanged and
 * spawns a single Read on the main executor; both paths end in takePortalValue, which maps the
 * portal's number to system_ and calls apply. apply chooses preferred_, then system_, then the
 * value GTK started with, and writes only on change. The destructor cancels the read, unsubscribes
 * and restores GTK's start value.
 */
#include "Platform/Desktop/AppearanceController.h"

#include <string>
#include <utility>

#include "Platform/Core/Cancellation.h"
#include "Platform/Core/GioAsync.h"
#include "Platform/Core/MainExecutor.h"

namespace pelk::desktop {

namespace {

constexpr const char* portalName = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* settingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* appearanceNamespace = "org.freedesktop.appearance";
constexpr const char* colorSchemeKey = "color-scheme";

// Read answers "v" holding the value, and older portals wrap it once more: unwrap every layer.
core::GVariantRef unwrap(GVariant* value) {
  // The caller's value is borrowed, so a reference is added instead of adopted. Example:
  // v(v(uint32 1)) unwraps to uint32 1.
  auto current = core::GVariantRef::ref(value);
  while (g_variant_is_of_type(current.get(), G_VARIANT_TYPE_VARIANT)) {
    // g_variant_get_variant returns a new reference, which is adopted.
    current = core::GVariantRef::adopt(g_variant_get_variant(current.get()));
  }
  return current;
}

// The portal's colour-scheme setting, as Read answers it.
core::awaitable<core::GVariantRef> readColorScheme(GDBusConnection* bus) {
  auto start = [bus](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
    g_dbus_connection_call(bus, portalName, portalPath, settingsInterface, "Read",
                           g_variant_new("(ss)", appearanceNamespace, colorSchemeKey), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, cancellable, callback, data);
  };
  auto finish = [](GObject* source, GAsyncResult* result, GError** error) {
    const auto reply = core::GVariantRef::adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error));
    // The reply is "(v)"; child 0 is the v itself, and a failed call leaves the reference empty.
    return reply ? core::GVariantRef::adopt(g_variant_get_child_value(reply.get(), 0)) : core::GVariantRef();
  };
  co_return co_await core::gioAsync<core::GVariantRef>(std::move(start), std::move(finish));
}

}  // namespace

AppearanceController::AppearanceController(Glib::RefPtr<Gtk::Settings> settings, GDBusConnection* bus)
    : log_("com.pelk.desktop", "Appearance"),
      settings_(std::move(settings)),
      bus_(core::GObjectRef<GDBusConnection>::ref(bus)),
      gtkStartValue_(settings_ && settings_->property_gtk_application_prefer_dark_theme().get_value()) {
  // Without a bus there is no subscription and no read, so system_ stays empty.
  if (!bus_) return;
  // The bus filters the signal by sender, interface, member, path and first argument; `this` is
  // the user data, so the subscription must end before the controller does.
  subscription_ = g_dbus_connection_signal_subscribe(bus_.get(), portalName, settingsInterface, "SettingChanged",
                                                     portalPath, appearanceNamespace, G_DBUS_SIGNAL_FLAGS_NONE,
                                                     &AppearanceController::onSettingChanged, this, nullptr);
  // The coroutine holds its own share of the bus, so the connection stays alive for the call even
  // after the controller has gone.
  read_ = core::spawn(core::mainExecutor(), [this, bus = bus_.share()]() -> core::awaitable<void> {
    core::GVariantRef value;
    try {
      value = co_await readColorScheme(bus.get());
    } catch (const core::CancellationError&) {
      co_return;  // the controller is gone
    } catch (const core::GioError& error) {
      // A failure caused by cancellation is not logged.
      if (core::isCancelled()) co_return;
      // No portal (or no appearance setting): GTK's own start value stands.
      log_.debug("No system colour scheme from the portal: %{public}s", std::string(error.what()));
      co_return;
    }
    // The answer may have come just before the controller went.
    if (core::isCancelled()) co_return;
    takePortalValue(value.get());
  });
}

AppearanceController::~AppearanceController() {
  if (read_) read_->cancel();
  // Unsubscribing before the members go ensures no later signal reaches a dead `this`.
  if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
  // The setting belongs to the display, which may outlive this controller: leave it as found.
  if (settings_ && settings_->property_gtk_application_prefer_dark_theme().get_value() != gtkStartValue_) {
    settings_->property_gtk_application_prefer_dark_theme() = gtkStartValue_;
  }
}

void AppearanceController::setPreferredColorScheme(std::optional<ColorScheme> scheme) {
  preferred_ = scheme;
  apply();
}

void AppearanceController::onSettingChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                            GVariant* parameters, gpointer data) {
  // Signals of any other shape are ignored, so g_variant_get below cannot mismatch.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const gchar* space = nullptr;
  const gchar* key = nullptr;
  core::GVariantRef value;
  // The strings are borrowed from parameters; the value is owned by the reference.
  g_variant_get(parameters, "(&s&sv)", &space, &key, value.out());
  if (g_strcmp0(space, appearanceNamespace) == 0 && g_strcmp0(key, colorSchemeKey) == 0) {
    static_cast<AppearanceController*>(data)->takePortalValue(value.get());
  }
}

void AppearanceController::takePortalValue(GVariant* value) {
  if (!value) return;
  const core::GVariantRef plain = unwrap(value);
  // 0 is "no preference", 1 "prefer dark", 2 "prefer light".
  if (g_variant_is_of_type(plain.get(), G_VARIANT_TYPE_UINT32)) {
    switch (g_variant_get_uint32(plain.get())) {
      case 1:
        system_ = ColorScheme::dark;
        break;
      case 2:
        system_ = ColorScheme::light;
        break;
      default:
        // 0 and any unknown number mean no system choice, so apply falls back to GTK's start
        // value.
        system_.reset();
        break;
    }
    apply();
  }
}

void AppearanceController::apply() {
  if (!settings_) return;
  // Example: with nothing preferred and the portal saying 1, effective is dark and the setting
  // becomes true.
  const std::optional<ColorScheme> effective = preferred_ ? preferred_ : system_;
  const bool dark = effective ? *effective == ColorScheme::dark : gtkStartValue_;
  // Writing only on change avoids a property notification when nothing changed.
  if (settings_->property_gtk_application_prefer_dark_theme().get_value() != dark) {
    settings_->property_gtk_application_prefer_dark_theme() = dark;
  }
}

}  // namespace pelk::desktop
