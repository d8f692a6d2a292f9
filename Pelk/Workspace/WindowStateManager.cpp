#include "Pelk/Workspace/WindowStateManager.h"

#include <gtkmm/window.h>

#include "Pelk/Core/SharedInstance.h"
#include "Platform/Core/MainExecutor.h"

namespace pelk {

std::shared_ptr<WindowStateManager> WindowStateManager::shared() {
  return SharedInstance<WindowStateManager>::get("WindowStateManager");
}

WindowStateManager::~WindowStateManager() { forget(); }

void WindowStateManager::setMainWindow(Gtk::Window* window) {
  PELK_ASSERT_MAIN();
  if (!window || window == mainWindow_) return;
  forget();
  mainWindow_ = window;
  destroyWatch_.owner = this;
  window->add_destroy_notify_callback(&destroyWatch_, &WindowStateManager::windowDestroyed);
  const std::uint64_t registration = ++registration_;
  // Runs before the window's own close handling, and never stops the close.
  mainWindowCloseObserver_ = window->signal_close_request().connect(
      [weakSelf = weak_from_this(), window, registration] {
        core::MainExecutor::enqueue([weakSelf, window, registration] {
          if (const auto self = weakSelf.lock()) self->willClose(window, registration);
        });
        return false;
      },
      false);
}

void WindowStateManager::clearMainWindow(Gtk::Window* window) {
  PELK_ASSERT_MAIN();
  if (!mainWindow_ || window != mainWindow_) return;
  forget();
}

void WindowStateManager::willClose(Gtk::Window* window, std::uint64_t registration) {
  // Checked before the window is touched: a destroyed window is no longer held.
  if (registration != registration_ || window != mainWindow_) return;
  if (window->get_visible()) return;
  clearMainWindow(window);
}

void WindowStateManager::forget() {
  if (mainWindow_) mainWindow_->remove_destroy_notify_callback(&destroyWatch_);
  mainWindow_ = nullptr;
  mainWindowCloseObserver_.disconnect();
}

void WindowStateManager::windowDestroyed(sigc::notifiable* data) {
  WindowStateManager* self = static_cast<DestroyWatch*>(data)->owner;
  // The window is going, and its signal handlers with it: the observer is dropped, not
  // disconnected from a half-destroyed window.
  self->mainWindow_ = nullptr;
  self->mainWindowCloseObserver_ = sigc::connection();
}

}  // namespace pelk
