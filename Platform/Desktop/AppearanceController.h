#pragma once

#include <gio/gio.h>
#include <glibmm/refptr.h>
#include <gtkmm/settings.h>

#include <optional>

#include "Platform/Core/GLibOwners.h"
#include "Platform/Core/Logger.h"
#include "Platform/Core/Task.h"
#include "Platform/Desktop/ColorScheme.h"

namespace pelk::desktop {

// Applies the application's preferred colour scheme to GTK through the display's
// "gtk-application-prefer-dark-theme" setting: a forced scheme wins; without one the
// application follows the system. GTK 4.8 has no style manager, so the system's choice is read
// from the desktop portal's "org.freedesktop.appearance" "color-scheme" (1 prefers dark) and
// followed live through its SettingChanged signal. Without a portal (or before it answers) the
// value GTK itself started with stands.
//
// The display's setting is put back as GTK started with it when the controller goes.
//
// The portal is asked asynchronously (from the main loop, once the controller is made) and never
// activated on demand by us beyond what the bus does for any call; a missing portal costs one
// failed call.
//
// Thread-safety: main thread only.
class AppearanceController {
 public:
  // `bus` may be null (no session bus): then "system" always means GTK's own start value.
  AppearanceController(Glib::RefPtr<Gtk::Settings> settings, GDBusConnection* bus);
  ~AppearanceController();
  AppearanceController(const AppearanceController&) = delete;
  AppearanceController& operator=(const AppearanceController&) = delete;

  void setPreferredColorScheme(std::optional<ColorScheme> scheme);
  std::optional<ColorScheme> preferredColorScheme() const noexcept { return preferred_; }

  // What the portal last said (nothing while it has not answered or is absent).
  std::optional<ColorScheme> systemColorScheme() const noexcept { return system_; }

 private:
  static void onSettingChanged(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                               const gchar* signal, GVariant* parameters, gpointer self);
  void takePortalValue(GVariant* value);
  void apply();

  const core::Logger log_;
  Glib::RefPtr<Gtk::Settings> settings_;
  core::GObjectRef<GDBusConnection> bus_;
  const bool gtkStartValue_;
  std::optional<ColorScheme> preferred_;
  std::optional<ColorScheme> system_;
  guint subscription_ = 0;
  // Reads the portal's value once; cancelled when the controller goes, and touches nothing of it
  // after that.
  std::optional<core::Task<void>> read_;
};

}  // namespace pelk::desktop
