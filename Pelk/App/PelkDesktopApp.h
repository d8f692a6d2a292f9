#pragma once

#include <gtkmm/application.h>
#include <gtkmm/applicationwindow.h>

#include <memory>

namespace pelk {

// The application: one instance per user session, registered on the session bus under its id.
// Launching the program again activates the running instance instead of starting a second one,
// and the "quit" action (also reachable over D-Bus) ends it cleanly.
//
// Thread-safety: main thread only, like everything GTK.
class PelkDesktopApp : public Gtk::Application {
 public:
  static constexpr const char* applicationId = "com.pelk.desktop";
  static constexpr const char* mainWindowName = "main-window";

  static Glib::RefPtr<PelkDesktopApp> create();

 protected:
  PelkDesktopApp();

  void on_startup() override;
  void on_activate() override;

 private:
  void quitApplication();

  // Kept across close and reopen: closing hides the window, which takes it out of the
  // application; activating again brings the same window back.
  std::unique_ptr<Gtk::ApplicationWindow> mainWindow_;
};

}  // namespace pelk
