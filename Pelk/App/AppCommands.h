#pragma once

#include <giomm/menu.h>
#include <gtkmm/application.h>

#include <array>
#include <string_view>
#include <vector>

namespace pelk {

// The application's own View-menu commands: each posts one app notification on the default
// notification centre, with no object, and does nothing else. They are enabled at all times;
// whether anything happens depends on the observer (the web view, when there is one).
//
// Thread-safety: main thread only (GTK actions).
class AppCommands {
 public:
  struct Command {
    std::string_view title;
    std::string_view action;                     // application action, "app." + action
    std::vector<const char*> accelerators;       // the first is the one the menu shows
    std::string_view notification;               // AppNotificationName
    bool dividerAfter = false;
  };

  static const std::array<Command, 4>& commands();

  // Adds the four actions and their key equivalents to the application.
  static void install(Gtk::Application& application);

  // The View menu's group: the commands in order, a divider after "Reload".
  static Glib::RefPtr<Gio::Menu> menu();

  static void post(std::string_view notification);
};

}  // namespace pelk
