#pragma once

#include <gtkmm/notebook.h>

#include <array>
#include <functional>
#include <memory>
#include <string_view>

#include "Pelk/App/AboutSettingsView.h"

namespace pelk {

class PelkAPIClient;

namespace core {
class SettingsStore;
}

// The settings window's content: a tab view of four panes, 540 by 480, nothing about the chosen
// tab kept.
//
// Each pane is built the first time its tab is shown, once, and with it its own view model (none
// is shared with the rest of the application): General (the appearance choice and the profile),
// Audio & Video and Sync from the factories given (an empty pane without one), About.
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
  enum PaneIndex { general = 0, audioVideo = 1, sync = 2, about = 3 };
  static constexpr int width = 540;
  static constexpr int height = 480;

  // What the panes are made from. The factories return a managed widget (Gtk::make_managed).
  struct Collaborators {
    std::shared_ptr<core::SettingsStore> settings;  // "appearanceMode"
    std::shared_ptr<PelkAPIClient> apiClient;       // the profile's requests
    std::function<Gtk::Widget*()> makeAudioVideoPane;
    std::function<Gtk::Widget*()> makeSyncPane;
    AboutSettingsView::OpenURL openURL;  // the About link; the desktop's launcher when empty
  };

  explicit SettingsView(Collaborators collaborators);

  // The pane of a tab once it has been shown; null before.
  Gtk::Widget* pane(PaneIndex index) const;

 private:
  Gtk::Widget* makePane(PaneIndex index);

  const Collaborators collaborators_;
  std::array<Gtk::Box*, panes.size()> pages_{};
};

}  // namespace pelk
