/*
 * Asks the menu bar's confirmation questions as modal warning dialogs and turns the user's answer
 * into the awaited bool. Each question builds its texts, fetches the parent window of the moment
 * and hands both to confirm. confirm shows the dialog and suspends the asking task until the
 * response handler resumes it.
 */
#include "Pelk/MenuBar/MenuBarConfirmations.h"

#include <glibmm/main.h>
#include <gtkmm/messagedialog.h>

#include <utility>

#include "Platform/Core/TaskContinuation.h"

namespace pelk {

// The button response ids must stay equal to GTK's OK and Cancel responses.
static_assert(MenuBarConfirmations::accepted == GTK_RESPONSE_OK);
static_assert(MenuBarConfirmations::cancelled == GTK_RESPONSE_CANCEL);

MenuBarConfirmations::MenuBarConfirmations(std::function<Gtk::Window*()> parent) : parent_(std::move(parent)) {}

core::awaitable<bool> MenuBarConfirmations::confirmLeaveCall(std::string destination) const {
  // The parent is asked for at each question, not at construction.
  return confirm(parent_ ? parent_() : nullptr, "Leave call?",
                 "Navigating to " + destination + " will disconnect you from your current call.", "Leave Call");
}

core::awaitable<bool> MenuBarConfirmations::confirmUnshare(std::string title, std::string recipientName) const {
  return confirm(
      parent_ ? parent_() : nullptr, "Unshare " + title + "?",
      "This removes the share notification for " + recipientName + ". They will no longer see it in their feed.",
      "Unshare");
}

core::awaitable<bool> MenuBarConfirmations::confirm(Gtk::Window* parent, std::string message, std::string detail,
                                                    std::string accept) {
  auto start = [parent, message = std::move(message), detail = std::move(detail),
                accept = std::move(accept)](core::TaskContinuation<bool> continuation) {
    // Owned by its own response handler, which deletes it once the answer is given.
    auto* dialog = new Gtk::MessageDialog(message, false, Gtk::MessageType::WARNING, Gtk::ButtonsType::NONE, true);
    dialog->set_secondary_text(detail, false);
    // Without a parent the dialog stands alone.
    if (parent) dialog->set_transient_for(*parent);
    dialog->set_modal(true);
    // Closing hides rather than destroys, so only the idle deletion below frees the dialog.
    dialog->set_hide_on_close(true);
    dialog->add_button(accept, accepted);
    dialog->add_button("Cancel", cancelled);
    dialog->set_default_response(accepted);
    dialog->signal_response().connect(
        [dialog, continuation = std::make_shared<core::TaskContinuation<bool>>(std::move(continuation))](int response) {
          // A continuation that no longer tests true is not resumed again.
          if (!*continuation) return;
          // Hidden before the task resumes, so the dialog is gone when the caller continues.
          dialog->hide();
          // Any response other than accept counts as no. Closing the window, for example, sends
          // GTK's delete-event response rather than -5, so the result is false.
          continuation->resume(response == accepted);
          // Still emitting this signal: deleted on a later turn.
          Glib::signal_idle().connect_once([dialog] { delete dialog; });
        });
    dialog->show();
  };
  co_return co_await core::withContinuation<bool>(std::move(start));
}

}  // namespace pelk
