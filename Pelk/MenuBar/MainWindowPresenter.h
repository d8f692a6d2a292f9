#pragma once

#include <functional>
#include <memory>

#include "Platform/Core/Asio.h"
#include "Platform/Core/Logger.h"

namespace Gtk {
class Window;
}

namespace pelk {

class BridgeManager;
class MainWindowPort;

namespace core {
class Clock;
}

// Brings the main window to the front before a menu-bar action continues in it: a window behind
// others is raised, a minimised one restored first, and a closed one opened again through the
// calling view's action (the bridge then waits for the new page's readiness before it delivers
// anything). Every wait sleeps on the injected clock.
//
// Thread-safety: main thread only.
class MainWindowPresenter {
 public:
  using OpenWindowAction = std::function<void()>;

  struct Collaborators {
    std::shared_ptr<MainWindowPort> windows;
    std::shared_ptr<BridgeManager> bridge;  // told to forget the closed window's page
    std::shared_ptr<core::Clock> clock;
  };

  static constexpr int mainWindowTries = 30;
  static constexpr double mainWindowTryInterval = 0.05;
  static constexpr double restoreTimeout = 0.75;

  explicit MainWindowPresenter(Collaborators collaborators);
  MainWindowPresenter(const MainWindowPresenter&) = delete;
  MainWindowPresenter& operator=(const MainWindowPresenter&) = delete;

  // True when a main window is in front afterwards; false when none was there and none came
  // within the tries after asking `openWindow` for one.
  core::awaitable<bool> ensureMainWindow(OpenWindowAction openWindow);

  // The registered main window, else the first of the application's windows that is one.
  Gtk::Window* findMainWindow();
  // findMainWindow, tried `mainWindowTries` times `mainWindowTryInterval` apart; null when none.
  core::awaitable<Gtk::Window*> waitForMainWindow();
  // Asks a minimised window to come back and returns once it has, or after `restoreTimeout`.
  core::awaitable<void> waitForWindowToRestore(Gtk::Window& window);

 private:
  core::awaitable<bool> bringForward(Gtk::Window& window);
  void forgetPage();

  Collaborators collaborators_;
  core::Logger log_;
};

}  // namespace pelk
