#pragma once

#include <functional>
#include <memory>

#include "Pelk/MenuBar/MainWindowPort.h"

namespace Gtk {
class Application;
}

namespace pelk {

class WindowStateManager;

// The main window's side on GTK: the registered window first, then the application's windows
// that `isMainWindowType` accepts (the application knows its main window's type; the panel and the
// settings window are never taken). Hidden windows are left out: a closed main window is hidden
// and has to be opened again with new content.
//
// GTK has no application-wide activation: presenting a window is what asks for the focus.
//
// Thread-safety: main thread only (GTK).
class GtkMainWindowPort final : public MainWindowPort {
 public:
  GtkMainWindowPort(Gtk::Application& application, std::shared_ptr<WindowStateManager> windowState,
                    std::function<bool(Gtk::Window&)> isMainWindowType);

  Gtk::Window* heldMainWindow() override;
  std::vector<Gtk::Window*> applicationWindows() override;
  bool isMainWindow(Gtk::Window& window) override;
  bool isMinimized(Gtk::Window& window) override;
  void unminimize(Gtk::Window& window) override;
  void bringToFront(Gtk::Window& window) override;
  void activateApplication() override;
  sigc::connection observeMinimized(Gtk::Window& window, std::function<void()> changed) override;

 private:
  Gtk::Application& application_;
  std::shared_ptr<WindowStateManager> windowState_;
  std::function<bool(Gtk::Window&)> isMainWindowType_;
};

}  // namespace pelk
