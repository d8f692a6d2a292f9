#pragma once

#include <functional>
#include <string>

#include "Platform/Core/Asio.h"

namespace Gtk {
class Window;
}

namespace pelk {

// The menu bar's two questions, as modal warning dialogs over the panel (which stays open beneath
// them). The asking task waits for the answer without blocking the main loop. Names and titles
// show as they are, never read as markup.
//
// Thread-safety: main thread only (GTK).
class MenuBarConfirmations {
 public:
  static constexpr int accepted = -5;   // GTK_RESPONSE_OK
  static constexpr int cancelled = -6;  // GTK_RESPONSE_CANCEL

  // `parent` gives the window the dialogs belong to at the time of asking (null: none).
  explicit MenuBarConfirmations(std::function<Gtk::Window*()> parent);

  // True when "Leave Call" was chosen.
  core::awaitable<bool> confirmLeaveCall(std::string destination) const;
  // True when "Unshare" was chosen.
  core::awaitable<bool> confirmUnshare(std::string title, std::string recipientName) const;

  // A modal warning with `message`, `detail` and the buttons `accept` (the default) and
  // "Cancel"; true when `accept` ends it. Closing the dialog counts as "Cancel".
  static core::awaitable<bool> confirm(Gtk::Window* parent, std::string message, std::string detail,
                                       std::string accept);

 private:
  std::function<Gtk::Window*()> parent_;
};

}  // namespace pelk
