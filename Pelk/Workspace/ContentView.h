#pragma once

#include <gtkmm/box.h>
#include <gtkmm/paned.h>
#include <sigc++/connection.h>

#include <functional>
#include <memory>
#include <vector>

#include "Pelk/Workspace/ContentScreen.h"
#include "Pelk/Workspace/FileNode.h"
#include "Platform/Core/Published.h"

namespace pelk {

class AppConfiguration;
class AuthManager;
class BridgeManager;
class WindowStateManager;

namespace core {
class SettingsStore;
}

// The main window's content: the connection error screen while the bridge holds an error,
// otherwise what the authentication state calls for (ContentScreen): "Loading...", the welcome
// screen, "Signing in...", or the workspace, a split view of the file-tree sidebar and the web
// application. At least 800 by 600.
//
// The workspace's sidebar is there only while "sidebarVisible" is set (default true) and the
// document tree has at least one node; it is 160 to 400 wide, "sidebarWidth" (default 220) when it
// appears; the web view is at least 400 wide. Each time the workspace is built (after sign-in,
// after the error clears) it gets a new web view; leaving it destroys the web view, whose
// coordinator then detaches from the bridge. A token refresh, a change of the document tree or of
// the settings keep the web view on screen.
//
// Changes of the error, the state, the tree and the settings are applied on the next main-loop
// turn, as a redraw would: a web view that reports its own failed load is never destroyed from
// inside its own signal.
//
// Each time the content is shown it hands its window to the window holder and starts the check of
// the stored session (user-initiated), unless a browser sign-in is under way then or completes
// before the check begins.
//
// Thread-safety: main thread only (GTK).
class ContentView : public Gtk::Box {
 public:
  struct Collaborators {
    std::shared_ptr<AuthManager> authManager;
    std::shared_ptr<BridgeManager> bridge;
    std::shared_ptr<AppConfiguration> configuration;  // the web application's address, for Retry
    std::shared_ptr<core::SettingsStore> settings;    // "sidebarVisible", "sidebarWidth"
    std::shared_ptr<WindowStateManager> windowState;
    // The root nodes of this content's sidebar state; the pointer keeps that state alive with the
    // content (an aliasing pointer into the state).
    std::shared_ptr<core::Published<std::vector<FileNode>>> rootNodes;
    // Each makes a new managed widget that the content then owns.
    std::function<Gtk::Widget*()> makeWelcomeView;
    std::function<Gtk::Widget*()> makeWebView;
    std::function<Gtk::Widget*()> makeSidebar;
  };

  explicit ContentView(Collaborators collaborators);
  ~ContentView() override;

  ContentScreen screen() const noexcept { return screen_; }
  // The screen's widget: a ConnectionErrorView, a BrandedLoadingView, the welcome view or the
  // workspace's split view.
  Gtk::Widget* screenWidget() const noexcept { return screenWidget_; }
  // The workspace's children while it is on screen, else null.
  Gtk::Paned* workspace() const noexcept { return workspace_; }
  Gtk::Widget* sidebar() const noexcept { return sidebar_; }
  Gtk::Widget* webView() const noexcept { return webView_; }

  // Retry on the error screen: clears the bridge's error and, when the bridge still holds a web
  // view, loads the web application's "welcome" page in it with a 60-second time-out.
  void retryConnection();

 private:
  void scheduleUpdate();
  bool update();
  void showScreen(ContentScreen screen);
  Gtk::Widget* makeScreen(ContentScreen screen);
  Gtk::Widget* makeWorkspace();
  void updateSidebar();
  bool sidebarWanted() const;
  void keepSidebarWidth();
  void shown();

  const Collaborators collaborators_;
  ContentScreen screen_ = ContentScreen::loading;
  bool built_ = false;
  Gtk::Widget* screenWidget_ = nullptr;
  Gtk::Paned* workspace_ = nullptr;
  Gtk::Widget* sidebar_ = nullptr;
  Gtk::Widget* webView_ = nullptr;
  Gtk::Box* sidebarFrame_ = nullptr;
  sigc::connection pendingUpdate_;
  std::vector<sigc::connection> observers_;
};

}  // namespace pelk
