#include "Platform/Desktop/AppearanceController.h"

#include <utility>

namespace pelk::desktop {

namespace {

constexpr const char* portalName = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* settingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* appearanceNamespace = "org.freedesktop.appearance";
constexpr const char* colorSchemeKey = "color-scheme";

// Read answers "v" holding the value, and older portals wrap it once more: unwrap every layer.
GVariant* unwrap(GVariant* value) {
  GVariant* current = g_variant_ref(value);
  while (g_variant_is_of_type(current, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(current);
    g_variant_unref(current);
    current = inner;
  }
  return current;
}

}  // namespace

AppearanceController::AppearanceController(Glib::RefPtr<Gtk::Settings> settings, GDBusConnection* bus)
    : log_("com.pelk.desktop", "Appearance"),
      settings_(std::move(settings)),
      bus_(bus ? G_DBUS_CONNECTION(g_object_ref(bus)) : nullptr),
      gtkStartValue_(settings_ && settings_->property_gtk_application_prefer_dark_theme().get_value()) {
  if (!bus_) return;
  subscription_ = g_dbus_connection_signal_subscribe(bus_, portalName, settingsInterface, "SettingChanged",
                                                     portalPath, appearanceNamespace, G_DBUS_SIGNAL_FLAGS_NONE,
                                                     &AppearanceController::onSettingChanged, this, nullptr);
  read_ = g_cancellable_new();
  g_dbus_connection_call(
      bus_, portalName, portalPath, settingsInterface, "Read",
      g_variant_new("(ss)", appearanceNamespace, colorSchemeKey), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, -1, read_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
          g_error_free(error);
          return;  // the controller is gone
        }
        auto* self = static_cast<AppearanceController*>(data);
        g_clear_object(&self->read_);
        if (!reply) {
          // No portal (or no appearance setting): GTK's own start value stands.
          self->log_.debug("No system colour scheme from the portal: %{public}s", error->message);
          g_error_free(error);
          return;
        }
        GVariant* boxed = g_variant_get_child_value(reply, 0);
        self->takePortalValue(boxed);
        g_variant_unref(boxed);
        g_variant_unref(reply);
      },
      this);
}

AppearanceController::~AppearanceController() {
  if (read_) {
    g_cancellable_cancel(read_);
    g_clear_object(&read_);
  }
  if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  if (bus_) g_object_unref(bus_);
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
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const gchar* space = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
  if (g_strcmp0(space, appearanceNamespace) == 0 && g_strcmp0(key, colorSchemeKey) == 0) {
    static_cast<AppearanceController*>(data)->takePortalValue(value);
  }
  g_variant_unref(value);
}

void AppearanceController::takePortalValue(GVariant* value) {
  GVariant* plain = unwrap(value);
  // 0 is "no preference", 1 "prefer dark", 2 "prefer light".
  if (g_variant_is_of_type(plain, G_VARIANT_TYPE_UINT32)) {
    switch (g_variant_get_uint32(plain)) {
      case 1:
        system_ = ColorScheme::dark;
        break;
      case 2:
        system_ = ColorScheme::light;
        break;
      default:
        system_.reset();
        break;
    }
    apply();
  }
  g_variant_unref(plain);
}

void AppearanceController::apply() {
  if (!settings_) return;
  const std::optional<ColorScheme> effective = preferred_ ? preferred_ : system_;
  const bool dark = effective ? *effective == ColorScheme::dark : gtkStartValue_;
  if (settings_->property_gtk_application_prefer_dark_theme().get_value() != dark) {
    settings_->property_gtk_application_prefer_dark_theme() = dark;
  }
}

}  // namespace pelk::desktop
