#include "Pelk/App/PelkDesktopApp.h"

namespace pelk {

Glib::RefPtr<PelkDesktopApp> PelkDesktopApp::create() {
  return Glib::make_refptr_for_instance<PelkDesktopApp>(new PelkDesktopApp());
}

PelkDesktopApp::PelkDesktopApp() : Gtk::Application(applicationId, Gio::Application::Flags::DEFAULT_FLAGS) {}

void PelkDesktopApp::on_startup() {
  Gtk::Application::on_startup();
  add_action("quit", sigc::mem_fun(*this, &PelkDesktopApp::quitApplication));
}

void PelkDesktopApp::on_activate() {
  if (!mainWindow_) {
    mainWindow_ = std::make_unique<Gtk::ApplicationWindow>();
    mainWindow_->set_name(mainWindowName);
    // A C++-owned window must not be destroyed by GTK behind its owner's back.
    mainWindow_->set_hide_on_close(true);
  }
  if (!mainWindow_->get_application()) add_window(*mainWindow_);
  mainWindow_->present();
}

void PelkDesktopApp::quitApplication() {
  // Hiding takes each window out of the application first, so none outlives the main loop
  // half-attached.
  for (Gtk::Window* window : get_windows()) window->hide();
  quit();
}

}  // namespace pelk
