/*
 * Builds the main window's content and swaps it as the bridge's error, the authentication state,
 * the document tree and the sidebar settings change. Each change queues at most one idle update.
 * That update asks contentScreen for the wanted screen and rebuilds through showScreen and
 * makeScreen when the screen differs or is the error screen; otherwise it only adds or drops the
 * workspace's sidebar. The raw pointers to the current widgets are cleared together before each
 * rebuild, because removing the screen widget destroys the managed children they point at.
 */
#include "Pelk/Workspace/ContentView.h"

#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <gtkmm/window.h>

#include <utility>

#include "Pelk/Account/AuthManager.h"
#include "Pelk/Core/AppConfiguration.h"
#include "Pelk/Core/BrandColors.h"
#include "Pelk/Workspace/BrandedLoadingView.h"
#include "Pelk/Workspace/BridgeManager.h"
#include "Pelk/Workspace/ConnectionErrorView.h"
#include "Pelk/Workspace/WebAppAddress.h"
#include "Pelk/Workspace/WindowStateManager.h"
#include "Pelk/Workspace/WorkspaceLayout.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/SettingsStore.h"
#include "Platform/Core/Task.h"

namespace pelk {

ContentView::ContentView(Collaborators collaborators)
    : Gtk::Box(Gtk::Orientation::VERTICAL), collaborators_(std::move(collaborators)) {
  set_size_request(WorkspaceLayout::minContentWidth, WorkspaceLayout::minContentHeight);
  // Run directly once, before any observer is connected, so the first screen is in place before
  // any change arrives.
  update();

  // Member slots: the view is trackable, so each connection also ends with it.
  observers_.push_back(collaborators_.bridge->connectionError.didChange().connect(
      sigc::hide(sigc::mem_fun(*this, &ContentView::scheduleUpdate))));
  observers_.push_back(collaborators_.authManager->authState.didChange().connect(
      sigc::hide(sigc::mem_fun(*this, &ContentView::scheduleUpdate))));
  if (collaborators_.rootNodes) {
    observers_.push_back(
        collaborators_.rootNodes->didChange().connect(sigc::hide(sigc::mem_fun(*this, &ContentView::scheduleUpdate))));
  }
  observers_.push_back(collaborators_.settings->changed().connect([this](const std::string& key) {
    if (key == WorkspaceLayout::sidebarVisibleKey || key == WorkspaceLayout::sidebarWidthKey) scheduleUpdate();
  }));
  // Runs on each mapping, not only the first, so every showing hands over the window and starts
  // the session check again.
  signal_map().connect(sigc::mem_fun(*this, &ContentView::shown));
}

ContentView::~ContentView() {
  // Disconnected first, so a queued idle update or a later change does not reach the view once it
  // is gone.
  pendingUpdate_.disconnect();
  for (auto& observer : observers_) observer.disconnect();
}

void ContentView::shown() {
  if (auto* window = dynamic_cast<Gtk::Window*>(get_root())) collaborators_.windowState->setMainWindow(window);
  // Asked for now, though the task may start only after a sign-in's completion queued before it
  // (a callback handed over while the window was hidden shows it again): where sign-ins stand is
  // taken here, so that such a check is dropped instead of undoing the sign-in.
  const std::shared_ptr<AuthManager> authManager = collaborators_.authManager;
  const AuthManager::SignInProgress askedAt = authManager->signInProgress();
  // The lambda holds its own copy of the shared pointer, so the manager stays alive for the task
  // even if this view goes first.
  core::spawn(
      core::mainExecutor(),
      [authManager, askedAt]() -> core::awaitable<void> { co_await authManager->checkStoredSession(askedAt); },
      core::TaskPriority::userInitiated);
}

void ContentView::scheduleUpdate() {
  // An update already queued reads the latest values when it runs, so further changes before then
  // add nothing.
  if (pendingUpdate_.connected()) return;
  pendingUpdate_ = Glib::signal_idle().connect(sigc::mem_fun(*this, &ContentView::update));
}

bool ContentView::update() {
  // Marks the idle source as finished, so a change made during this update can queue the next one.
  pendingUpdate_.disconnect();
  const ContentScreen wanted =
      contentScreen(collaborators_.bridge->connectionError.get(), collaborators_.authManager->authState.get());
  // The error screen always goes through showScreen, which keeps it only while its message is
  // unchanged. An unchanged workspace keeps its web view and only has its sidebar revisited.
  if (!built_ || wanted != screen_ || wanted == ContentScreen::connectionError) {
    showScreen(wanted);
  } else if (wanted == ContentScreen::workspace) {
    updateSidebar();
  }
  // The window is handed over again at each update, as the last content laid out holds it.
  if (get_mapped()) {
    if (auto* window = dynamic_cast<Gtk::Window*>(get_root())) collaborators_.windowState->setMainWindow(window);
  }
  // Returning false removes the idle source, giving one run per scheduled update.
  return false;
}

void ContentView::showScreen(ContentScreen screen) {
  if (screen == ContentScreen::connectionError && built_ && screen_ == screen) {
    // The same error again keeps its screen.
    const auto* shown = dynamic_cast<ConnectionErrorView*>(screenWidget_);
    if (shown && shown->message() == collaborators_.bridge->connectionError.get()) return;
  }
  if (screenWidget_) remove(*screenWidget_);  // destroys it, and with a workspace its web view
  // Every widget pointer is cleared together, as each one points into the tree just destroyed.
  screenWidget_ = nullptr;
  workspace_ = nullptr;
  sidebar_ = nullptr;
  sidebarFrame_ = nullptr;
  webView_ = nullptr;
  screen_ = screen;
  built_ = true;
  // The name follows the screen even when makeScreen yields no widget.
  set_name(contentScreenName(screen));
  screenWidget_ = makeScreen(screen);
  if (screenWidget_) {
    screenWidget_->set_hexpand(true);
    screenWidget_->set_vexpand(true);
    append(*screenWidget_);
  }
}

Gtk::Widget* ContentView::makeScreen(ContentScreen screen) {
  switch (screen) {
    case ContentScreen::connectionError:
      // The message is copied into the screen, so showScreen can later compare it with the
      // bridge's current error.
      return Gtk::make_managed<ConnectionErrorView>(
          collaborators_.bridge->connectionError.get().value_or(""), [this] { retryConnection(); },
          BrandColors::darkBackground(), BrandColors::accentGreen());
    case ContentScreen::loading:
      return Gtk::make_managed<BrandedLoadingView>("Loading...", BrandColors::darkBackground());
    case ContentScreen::welcome:
      // Without a welcome factory, the welcome screen stays empty.
      return collaborators_.makeWelcomeView ? collaborators_.makeWelcomeView() : nullptr;
    case ContentScreen::signingIn:
      return Gtk::make_managed<BrandedLoadingView>("Signing in...", BrandColors::darkBackground());
    case ContentScreen::workspace:
      return makeWorkspace();
  }
  return nullptr;
}

Gtk::Widget* ContentView::makeWorkspace() {
  auto* paned = Gtk::make_managed<Gtk::Paned>(Gtk::Orientation::HORIZONTAL);
  paned->set_name("workspace-split");
  // Set before updateSidebar runs below, since updateSidebar returns at once without it.
  workspace_ = paned;
  // The web view takes what the window gains or loses; the sidebar keeps its width.
  auto* webFrame = Gtk::make_managed<Gtk::Box>();
  webFrame->set_name("web-view-frame");
  webFrame->set_size_request(WorkspaceLayout::minWebViewWidth, -1);
  webView_ = collaborators_.makeWebView ? collaborators_.makeWebView() : nullptr;
  if (webView_) {
    webView_->set_hexpand(true);
    webView_->set_vexpand(true);
    webFrame->append(*webView_);
  }
  paned->set_end_child(*webFrame);
  // Only the web view's side resizes with the window, and neither side shrinks below its size
  // request.
  paned->set_resize_end_child(true);
  paned->set_shrink_end_child(false);
  paned->set_resize_start_child(false);
  paned->set_shrink_start_child(false);
  // Every change of position, whether a drag or set_position, goes through keepSidebarWidth.
  paned->property_position().signal_changed().connect(sigc::mem_fun(*this, &ContentView::keepSidebarWidth));
  updateSidebar();
  return paned;
}

bool ContentView::sidebarWanted() const {
  const bool visible = collaborators_.settings->get<bool>(WorkspaceLayout::sidebarVisibleKey)
                           .value_or(WorkspaceLayout::defaultSidebarVisible);
  // A missing tree counts as empty, so there is no sidebar without nodes.
  const bool hasNodes = collaborators_.rootNodes && !collaborators_.rootNodes->get().empty();
  return visible && hasNodes;
}

void ContentView::updateSidebar() {
  if (!workspace_) return;
  const bool wanted = sidebarWanted();
  // When the frame already matches the wish, nothing is rebuilt, so a visible sidebar survives
  // tree and settings changes.
  if (wanted == (sidebarFrame_ != nullptr)) return;
  if (!wanted) {
    gtk_paned_set_start_child(workspace_->gobj(), nullptr);  // destroys the frame and the sidebar in it
    sidebarFrame_ = nullptr;
    sidebar_ = nullptr;
    return;
  }
  sidebarFrame_ = Gtk::make_managed<Gtk::Box>();
  sidebarFrame_->set_name("sidebar-frame");
  sidebarFrame_->set_size_request(WorkspaceLayout::minSidebarWidth, -1);
  sidebar_ = collaborators_.makeSidebar ? collaborators_.makeSidebar() : nullptr;
  if (sidebar_) {
    sidebar_->set_hexpand(true);
    sidebar_->set_vexpand(true);
    sidebarFrame_->append(*sidebar_);
  }
  workspace_->set_start_child(*sidebarFrame_);
  const double stored = collaborators_.settings->get<double>(WorkspaceLayout::sidebarWidthKey)
                            .value_or(WorkspaceLayout::defaultSidebarWidth);
  // The stored width is passed through WorkspaceLayout::sidebarWidth before it becomes the split
  // position.
  workspace_->set_position(WorkspaceLayout::sidebarWidth(stored));
}

void ContentView::keepSidebarWidth() {
  if (!workspace_ || !sidebarFrame_) return;
  const int position = workspace_->get_position();
  // The position is the sidebar's width, since the sidebar is the start child.
  const int kept = WorkspaceLayout::sidebarWidth(position);
  // Setting it notifies again, with a position that is then kept.
  if (kept != position) workspace_->set_position(kept);
}

void ContentView::retryConnection() {
  // Clearing the error lets the next update leave the error screen.
  collaborators_.bridge->connectionError = std::nullopt;
  const std::string url = WebAppAddress::welcomeURL(collaborators_.configuration->webAppURL());
  // The bridge holds the view weakly; when it is gone, Retry only clears the error.
  if (const auto view = collaborators_.bridge->webView()) view->load(url, WebAppAddress::welcomeLoadTimeout);
}

}  // namespace pelk
