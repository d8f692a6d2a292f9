/*
 * Registers the four View-menu commands as application actions with their shortcuts and builds the
 * matching menu. Both read one static table, so actions, shortcuts and menu entries stay in step.
 * Each action only posts its notification name on the default notification centre.
 */
#include "Pelk/App/AppCommands.h"

#include <string>

#include "Pelk/Core/AppNotificationName.h"
#include "Platform/Core/NotificationCenter.h"

namespace pelk {

const std::array<AppCommands::Command, 4>& AppCommands::commands() {
  // Ctrl+= and the keypad keys as well: on most layouts "+" itself needs Shift.
  static const std::array<Command, 4> all = {{
      {"Reload", "reload", {"<Control>r"}, AppNotificationName::reloadWebView, true},
      {"Actual Size", "reset-zoom", {"<Control>0", "<Control>KP_0"}, AppNotificationName::resetZoom, false},
      {"Zoom In", "zoom-in", {"<Control>plus", "<Control>equal", "<Control>KP_Add"}, AppNotificationName::zoomIn,
       false},
      {"Zoom Out", "zoom-out", {"<Control>minus", "<Control>KP_Subtract"}, AppNotificationName::zoomOut, false},
  }};
  return all;
}

void AppCommands::install(Gtk::Application& application) {
  for (const Command& command : commands()) {
    const std::string action(command.action);
    // The action captures only the command's notification name and posts it.
    application.add_action(action, [notification = command.notification] { post(notification); });
    std::vector<Glib::ustring> accelerators(command.accelerators.begin(), command.accelerators.end());
    // The shortcuts are set on the "app."-prefixed name, the namespace application actions live
    // in.
    application.set_accels_for_action("app." + action, accelerators);
  }
}

Glib::RefPtr<Gio::Menu> AppCommands::menu() {
  auto menu = Gio::Menu::create();
  auto section = Gio::Menu::create();
  for (const Command& command : commands()) {
    section->append(std::string(command.title), "app." + std::string(command.action));
    // A divider closes the current section; e.g. Reload is followed by a divider, so Reload forms
    // one section and the three zoom commands the next.
    if (command.dividerAfter) {
      menu->append_section(section);
      section = Gio::Menu::create();
    }
  }
  // The last section is appended only when it has items, so a divider on the final command adds no
  // empty section.
  if (section->get_n_items() > 0) menu->append_section(section);
  return menu;
}

void AppCommands::post(std::string_view notification) { core::NotificationCenter::defaultCenter().post(notification); }

}  // namespace pelk
