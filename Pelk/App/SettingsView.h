#pragma once

#include <gtkmm/notebook.h>

#include <array>
#include <string_view>

namespace pelk {

// The settings window's content: a tab view of four panes, 540 by 480, nothing about the chosen
// tab kept. The panes themselves come with their own work; until then each tab is empty.
//
// Thread-safety: main thread only (GTK).
class SettingsView : public Gtk::Notebook {
 public:
  struct Pane {
    std::string_view label;
    std::string_view iconName;  // freedesktop icon standing in for the pane's symbol
  };
  static constexpr std::array<Pane, 4> panes = {{
      {"General", "preferences-system-symbolic"},
      {"Audio & Video", "camera-video-symbolic"},
      {"Sync", "emblem-synchronizing-symbolic"},
      {"About", "help-about-symbolic"},
  }};
  static constexpr int width = 540;
  static constexpr int height = 480;

  SettingsView();
};

}  // namespace pelk
