#pragma once

#include <gtkmm/applicationwindow.h>
#include <gtkmm/headerbar.h>
#include <gtkmm/label.h>

#include <functional>

#include "Pelk/App/MainWindowDefaultSize.h"

namespace Gtk {
class Application;
}

namespace pelk {

// The main window ("main-window"): no title, a header bar with the title hidden, the
// application's menus, and content that is built anew each time the window is shown again.
//
// What the window draws around its content (the frame it draws itself for the header bar, the
// header bar's background) is flat colour: without buffer age (GL on a software rasteriser) every
// frame of an animation in the content repaints the whole window, and a window-wide shadow or
// gradient would cost each such frame several times what the animation does.
//
// Closing leaves the workspace: the window lets go of its content at once, which destroys the web
// view with its page (its sound, camera and microphone, and its connections end with the web
// process) and the content's sidebar state, and detaches the page from the bridge. The window
// itself only hides (a C++-owned window must not be destroyed by GTK behind its owner's back);
// hiding takes it out of the application until it is shown again with new content. A handler of
// the close request that keeps the window open keeps the content too.
//
// Whatever shows the window (the application's activation, the menu bar bringing forward the window
// it holds or waited on) shows it with content: shown without any, the window rejoins the
// application and asks `makeContent` for new content first.
//
// Lifetime: the application outlives the window.
// Thread-safety: main thread only (GTK).
class MainWindow : public Gtk::ApplicationWindow {
 public:
  static constexpr const char* identifier = "main-window";

  // Makes new managed content, which the window then owns.
  using ContentFactory = std::function<Gtk::Widget*()>;

  MainWindow(Gtk::Application& application, MainWindowDefaultSize defaultSize, ContentFactory makeContent);

  // Replaces the content; the window owns the new widget.
  void setContent(Gtk::Widget* content);

  // The size the window was built with; the content's minimum wins where it is larger.
  const MainWindowDefaultSize& defaultSize() const noexcept { return defaultSize_; }

 protected:
  void on_show() override;
  bool on_close_request() override;

 private:
  Gtk::Application& application_;
  const MainWindowDefaultSize defaultSize_;
  const ContentFactory makeContent_;
  Gtk::HeaderBar headerBar_;
  Gtk::Label emptyTitle_;
};

}  // namespace pelk
