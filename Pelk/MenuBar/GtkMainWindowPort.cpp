/*
 * Implements MainWindowPort with GTK: the held window comes from WindowStateManager, candidates
 * from the application's window list, and minimisation from each window's Gdk toplevel state.
 * isMinimized and observeMinimized share the surface lookup, and both treat a window without a
 * toplevel surface as not minimised.
 */
#include "Pelk/MenuBar/GtkMainWindowPort.h"

#include <gdkmm/surface.h>
#include <gdkmm/toplevel.h>
#include <gtkmm/application.h>
#include <gtkmm/window.h>

#include <utility>

#include "Pelk/Workspace/WindowStateManager.h"

namespace pelk {

namespace {

Glib::RefPtr<Gdk::Toplevel> toplevelOf(Gtk::Window& window) {
  // Null when the window has no surface yet or its surface is not a toplevel.
  return std::dynamic_pointer_cast<Gdk::Toplevel>(window.get_surface());
}

}  // namespace

GtkMainWindowPort::GtkMainWindowPort(Gtk::Application& application, std::shared_ptr<WindowStateManager> windowState,
                                     std::function<bool(Gtk::Window&)> isMainWindowType)
    : application_(application), windowState_(std::move(windowState)), isMainWindowType_(std::move(isMainWindowType)) {}

// Without a WindowStateManager no window counts as held.
Gtk::Window* GtkMainWindowPort::heldMainWindow() { return windowState_ ? windowState_->mainWindow() : nullptr; }

std::vector<Gtk::Window*> GtkMainWindowPort::applicationWindows() {
  // GTK keeps them in focus order already, the most recently focused first.
  return application_.get_windows();
}

bool GtkMainWindowPort::isMainWindow(Gtk::Window& window) {
  // Without a type check, no window is taken as the main window.
  return window.get_visible() && isMainWindowType_ && isMainWindowType_(window);
}

bool GtkMainWindowPort::isMinimized(Gtk::Window& window) {
  const auto toplevel = toplevelOf(window);
  // Tests only the MINIMIZED bit; other state bits such as maximised do not matter.
  return toplevel && (toplevel->get_state() & Gdk::Toplevel::State::MINIMIZED) == Gdk::Toplevel::State::MINIMIZED;
}

void GtkMainWindowPort::unminimize(Gtk::Window& window) { window.unminimize(); }

void GtkMainWindowPort::bringToFront(Gtk::Window& window) { window.present(); }

void GtkMainWindowPort::activateApplication() {}

sigc::connection GtkMainWindowPort::observeMinimized(Gtk::Window& window, std::function<void()> changed) {
  const auto toplevel = toplevelOf(window);
  // No surface: the window is not shown, so not minimised either; nothing will change.
  if (!toplevel) return {};
  return toplevel->property_state().signal_changed().connect(std::move(changed));
}

}  // namespace pelk
