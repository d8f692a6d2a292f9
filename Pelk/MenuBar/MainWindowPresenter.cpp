/*
 * Finds, opens, restores and raises the main window for a menu-bar action, with every wait
 * sleeping on the injected clock. ensureMainWindow uses a window it finds; otherwise it clears the
 * bridge's page, calls the open action and polls findMainWindow until a window appears. Either
 * way, bringForward then raises it. A minimised window is first asked to come back through
 * waitForWindowToRestore, where a RestoreWait lets the port's minimised-state callback and a
 * detached time-out task race to resume the waiting coroutine once. A DestructionWatch spans that
 * wait, so a window destroyed meanwhile ends the action with false.
 */
#include "Pelk/MenuBar/MainWindowPresenter.h"

#include <gtkmm/window.h>
#include <sigc++/connection.h>
#include <sigc++/functors/slot_base.h>

#include <optional>
#include <utility>

#include "Pelk/MenuBar/MainWindowPort.h"
#include "Pelk/Workspace/BridgeManager.h"
#include "Platform/Core/CancellationError.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Platform/Core/TaskContinuation.h"

namespace pelk {

namespace {

// Tells whether a window outlived a wait: the window may be destroyed while its restore is awaited.
class DestructionWatch : public sigc::notifiable {
 public:
  // Registers for the window's destroy notification, so destroyed can clear window_ once the
  // widget goes.
  explicit DestructionWatch(Gtk::Window& window) : window_(&window) {
    window.add_destroy_notify_callback(this, &DestructionWatch::destroyed);
  }
  // After destruction window_ is null, and there is no registration left to remove.
  ~DestructionWatch() {
    if (window_) window_->remove_destroy_notify_callback(this);
  }
  // Not copyable: the registration is tied to this object's address.
  DestructionWatch(const DestructionWatch&) = delete;
  DestructionWatch& operator=(const DestructionWatch&) = delete;

  bool alive() const noexcept { return window_ != nullptr; }

 private:
  // Runs when the window is destroyed and clears the pointer that alive reads.
  static void destroyed(sigc::notifiable* data) { static_cast<DestructionWatch*>(data)->window_ = nullptr; }
  Gtk::Window* window_;
};

// One restore wait: whichever of the window's change and the time-out comes first resumes the
// waiting task, exactly once.
struct RestoreWait {
  std::optional<core::TaskContinuation<void>> continuation;
  sigc::connection observer;
  std::optional<core::Task<void>> timeout;
  // Set by the first finish; every later call returns at once, so the waiting task is resumed only
  // once.
  bool finished = false;

  void finish() {
    if (finished) return;
    finished = true;
    // Disconnected first, so no further minimised-state report reaches this wait.
    observer.disconnect();
    // Moved out and cleared before resuming: the resumed task may run on at once, and any re-entry
    // meets finished set and an empty slot.
    core::TaskContinuation<void> resuming = std::move(*continuation);
    continuation.reset();
    resuming.resume();
  }
};

// Sleeps `timeout` on the clock and then finishes the wait. A cancelled sleep finishes it too,
// which does nothing when the observer got there first.
core::awaitable<void> finishAfter(std::shared_ptr<RestoreWait> wait, std::shared_ptr<core::Clock> clock,
                                  core::Duration timeout) {
  try {
    co_await clock->sleep(timeout);
  } catch (const core::CancellationError&) {
    // Cut short: the window told first, or the wait counts as over.
  }
  wait->finish();
}

}  // namespace

MainWindowPresenter::MainWindowPresenter(Collaborators collaborators)
    : collaborators_(std::move(collaborators)), log_("com.pelk.desktop", "MenuBarViewModel") {}

// Example: with no held window and windows [settings, main, panel], the loop returns the main one.
// Null entries are skipped.
Gtk::Window* MainWindowPresenter::findMainWindow() {
  MainWindowPort& windows = *collaborators_.windows;
  if (Gtk::Window* held = windows.heldMainWindow()) return held;
  for (Gtk::Window* window : windows.applicationWindows()) {
    if (window && windows.isMainWindow(*window)) return window;
  }
  return nullptr;
}

core::awaitable<Gtk::Window*> MainWindowPresenter::waitForMainWindow() {
  const std::shared_ptr<core::Clock> clock = collaborators_.clock;
  // At most 30 tries; each failed one sleeps 0.05 s, so null comes after about 1.5 s of clock
  // time.
  for (int attempt = 0; attempt < mainWindowTries; ++attempt) {
    if (Gtk::Window* window = findMainWindow()) co_return window;
    try {
      const core::Duration interval = core::seconds(mainWindowTryInterval);
      co_await clock->sleep(interval);
    } catch (const core::CancellationError&) {
      // A sleep that could not happen still counts as a try.
    }
  }
  co_return nullptr;
}

core::awaitable<void> MainWindowPresenter::waitForWindowToRestore(Gtk::Window& window) {
  const std::shared_ptr<MainWindowPort> windows = collaborators_.windows;
  // A window that is not minimised needs no waiting.
  if (!windows->isMinimized(window)) co_return;
  const auto wait = std::make_shared<RestoreWait>();
  const std::shared_ptr<core::Clock> clock = collaborators_.clock;
  // Runs once the awaiting coroutine is suspended. It holds the window by reference (bringForward
  // watches that window for destruction) and shares the wait with the observer and the time-out.
  auto start = [&window, windows, wait, clock](core::TaskContinuation<void> continuation) {
    wait->continuation.emplace(std::move(continuation));
    // Connected before unminimize, so a change reported during the calls below is not missed.
    // Reports that still show the window minimised are ignored.
    wait->observer = windows->observeMinimized(window, [wait, windows, &window] {
      if (windows->isMinimized(window)) return;
      // Stops the time-out task; its sleep then throws, and its finish call does nothing.
      if (wait->timeout) wait->timeout->cancel();
      wait->finish();
    });
    windows->unminimize(window);
    windows->bringToFront(window);
    windows->activateApplication();
    // The observer may already have fired during the calls above; then no time-out is started.
    if (wait->finished) return;
    wait->timeout = core::spawnDetached(
        core::mainExecutor(), [wait, clock] { return finishAfter(wait, clock, core::seconds(restoreTimeout)); });
  };
  // Returns once finish resumes the continuation: on restore, or at most 0.75 s later.
  co_await core::withContinuation<void>(std::move(start));
}

core::awaitable<bool> MainWindowPresenter::ensureMainWindow(OpenWindowAction openWindow) {
  // Activated before looking, so an existing window comes forward together with the application.
  collaborators_.windows->activateApplication();
  if (Gtk::Window* window = findMainWindow()) {
    core::awaitable<bool> bringing = bringForward(*window);
    co_return co_await std::move(bringing);
  }

  log_.info("No main content window found, opening a new one");
  // Cleared before the new window exists, so nothing is delivered to the closed window's page.
  forgetPage();
  // With no action the wait below still runs and, if no window shows up, ends in false.
  if (openWindow) openWindow();
  core::awaitable<Gtk::Window*> waiting = waitForMainWindow();
  Gtk::Window* opened = co_await std::move(waiting);
  if (!opened) {
    log_.error("Failed to open the main content window");
    co_return false;
  }
  core::awaitable<bool> bringing = bringForward(*opened);
  co_return co_await std::move(bringing);
}

core::awaitable<bool> MainWindowPresenter::bringForward(Gtk::Window& window) {
  const std::shared_ptr<MainWindowPort> windows = collaborators_.windows;
  if (windows->isMinimized(window)) {
    log_.info("Restoring main window before continuing with menu bar action");
    // Made before the wait, so a destruction during it is seen.
    const DestructionWatch watch(window);
    core::awaitable<void> restoring = waitForWindowToRestore(window);
    co_await std::move(restoring);
    // Destroyed meanwhile (the application quitting): nothing is in front to continue in.
    if (!watch.alive()) co_return false;
  }
  // Also runs after a restore that timed out: the window is raised whatever its state.
  windows->bringToFront(window);
  windows->activateApplication();
  co_return true;
}

void MainWindowPresenter::forgetPage() {
  const std::shared_ptr<BridgeManager>& bridge = collaborators_.bridge;
  // No bridge: nothing to forget.
  if (!bridge) return;
  // The closed window's page is gone; what is sent from now on waits for the new page to say
  // it is ready.
  bridge->setWebView(nullptr);
  bridge->isBridgeReady.set(false);
  bridge->isWebAppReady.set(false);
}

}  // namespace pelk
