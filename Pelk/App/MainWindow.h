#pragma once

#include <gtkmm/applicationwindow.h>
#include <gtkmm/headerbar.h>
#include <gtkmm/label.h>

#include "Pelk/App/MainWindowDefaultSize.h"

namespace pelk {

// The main window ("main-window"): no title, a header bar with the title hidden, the
// application's menus, and content that is built anew each time the window is shown again.
//
// Closing leaves the workspace: the window lets go of its content at once, which destroys the web
// view with its page (its sound, camera and microphone, and its connections end with the web
// process) and the content's sidebar state, and detaches the page from the bridge. The window
// itself only hides (a C++-owned window must not be destroyed by GTK behind its owner's back);
// hiding takes it out of the application until it is shown again with new content. A handler of
// the close request that keeps the window open keeps the content too.
//
// Thread-safety: main thread only (GTK).
class MainWindow : public Gtk::ApplicationWindow {
 public:
  static constexpr const char* identifier = "main-window";

  explicit MainWindow(MainWindowDefaultSize defaultSize);

  // Replaces the content; the window owns the new widget.
  void setContent(Gtk::Widget* content);

  // The size the window was built with; the content's minimum wins where it is larger.
  const MainWindowDefaultSize& defaultSize() const noexcept { return defaultSize_; }

 protected:
  bool on_close_request() override;

 private:
  const MainWindowDefaultSize defaultSize_;
  Gtk::HeaderBar headerBar_;
  Gtk::Label emptyTitle_;
};

}  // namespace pelk
