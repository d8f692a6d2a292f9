/*
 * Shows the page's alert, confirm, prompt, media-permission and file-open requests as GTK dialogs
 * and hands each answer to the caller's callback. makeDialog builds a heap-allocated message
 * dialog, and present wires its response signal so the answer runs once before the dialog is
 * deleted on idle. Each public method maps GTK response codes to its own callback shape. The
 * returned Dismissal sends the same close response through that handler, or, for the file chooser,
 * takes the pending callback and answers it as cancelled.
 */
#include "Pelk/Workspace/GtkPageDialogs.h"

#include <gtkmm/entry.h>
#include <gtkmm/filechoosernative.h>
#include <glibmm/main.h>
#include <gtkmm/messagedialog.h>

#include <memory>
#include <utility>

namespace pelk {

namespace {

// A modal message dialog with the given buttons; `answer` gets the response once, and the dialog
// is deleted after it has returned.
Gtk::MessageDialog* makeDialog(GtkWindow* parent, const std::string& message,
                               const std::vector<std::pair<std::string, int>>& buttons, int defaultResponse) {
  // No smart pointer owns the dialog; the response handler in present deletes it. Markup is off,
  // so the message shows literally.
  auto* dialog = new Gtk::MessageDialog(message, false, Gtk::MessageType::INFO, Gtk::ButtonsType::NONE, true);
  // Without a parent the dialog has no transient window.
  if (parent) dialog->set_transient_for(*Glib::wrap(parent));
  dialog->set_modal(true);
  for (const auto& [label, response] : buttons) dialog->add_button(label, response);
  dialog->set_default_response(defaultResponse);
  return dialog;
}

// Shows the dialog. The dismissal answers as the window's close button does.
PageDialogs::Dismissal present(Gtk::MessageDialog* dialog, std::function<void(int)> answer) {
  // Set while the dialog waits for its answer; it lives as long as the dialog.
  auto open = std::make_shared<bool>(true);
  // The handler owns the only strong reference to `open`, so the flag dies with the dialog's
  // signal connection.
  dialog->signal_response().connect([dialog, open, answer = std::move(answer)](int response) {
    // exchange clears the flag and returns its old value, so only the first response reaches
    // `answer`; a later dismissal or repeated response is ignored.
    if (!std::exchange(*open, false)) return;
    dialog->hide();
    answer(response);
    // Deleted later: the dialog is still emitting this signal.
    Glib::signal_idle().connect_once([dialog] { delete dialog; });
  });
  dialog->show();
  // With a weak pointer, a deleted dialog makes lock fail, so the raw pointer is used only while
  // its handler still exists and has not answered.
  return [dialog, open = std::weak_ptr<bool>(open)] {
    const auto waiting = open.lock();
    // This goes through the same handler as the window's close button: alert calls done, confirm
    // and permission get false, prompt gets none.
    if (waiting && *waiting) dialog->response(GTK_RESPONSE_DELETE_EVENT);
  };
}

constexpr int ok = GTK_RESPONSE_OK;
constexpr int cancel = GTK_RESPONSE_CANCEL;

}  // namespace

PageDialogs::Dismissal GtkPageDialogs::alert(GtkWindow* parent, const std::string& message,
                                             std::function<void()> done) {
  // Every response, OK, close or dismissal, calls done.
  return present(makeDialog(parent, message, {{"OK", ok}}, ok), [done = std::move(done)](int) { done(); });
}

PageDialogs::Dismissal GtkPageDialogs::confirm(GtkWindow* parent, const std::string& message,
                                               std::function<void(bool)> done) {
  return present(makeDialog(parent, message, {{"OK", ok}, {"Cancel", cancel}}, ok),
                 [done = std::move(done)](int response) { done(response == ok); });
}

PageDialogs::Dismissal GtkPageDialogs::prompt(GtkWindow* parent, const std::string& message,
                                              const std::string& defaultText,
                                              std::function<void(std::optional<std::string>)> done) {
  auto* dialog = makeDialog(parent, message, {{"OK", ok}, {"Cancel", cancel}}, ok);
  // The entry belongs to the message area once appended, so it is freed with the dialog.
  auto* entry = Gtk::make_managed<Gtk::Entry>();
  entry->set_text(defaultText);
  // Enter in the entry triggers the default response, OK.
  entry->set_activates_default(true);
  dialog->get_message_area()->append(*entry);
  return present(dialog, [entry, done = std::move(done)](int response) {
    if (response == ok) {
      // The text is read during the response, before the idle deletion.
      done(std::string(entry->get_text()));
    } else {
      done(std::nullopt);
    }
  });
}

PageDialogs::Dismissal GtkPageDialogs::askMediaPermission(GtkWindow* parent, const std::string& host,
                                                          const std::string& device, std::function<void(bool)> done) {
  // With an empty host and device "microphone" the question reads "Allow this page to use your
  // microphone?".
  const std::string question = "Allow " + (host.empty() ? std::string("this page") : host) + " to use your " + device + "?";
  // Closing the dialog denies, as "Deny" does.
  return present(makeDialog(parent, question, {{"Deny", cancel}, {"Allow", ok}}, cancel),
                 [done = std::move(done)](int response) { done(response == ok); });
}

PageDialogs::Dismissal GtkPageDialogs::chooseFiles(GtkWindow* parent, bool multiple,
                                                   std::function<void(std::optional<std::vector<std::string>>)> done) {
  Glib::RefPtr<Gtk::FileChooserNative> chooser =
      parent ? Gtk::FileChooserNative::create("Open", *Glib::wrap(parent), Gtk::FileChooser::Action::OPEN, "Open", "Cancel")
             : Gtk::FileChooserNative::create("Open", Gtk::FileChooser::Action::OPEN, "Open", "Cancel");
  chooser->set_modal(true);
  chooser->set_select_multiple(multiple);
  // The chooser keeps itself alive through its own handler until it has answered; `done` is
  // emptied by the answer, whichever comes first, the chooser's or the dismissal's.
  using Done = std::function<void(std::optional<std::vector<std::string>>)>;
  // The chooser, its handler and `keeper` form a cycle that keeps the chooser alive after this
  // function returns; moving the RefPtr out breaks it.
  auto keeper = std::make_shared<Glib::RefPtr<Gtk::FileChooserNative>>(chooser);
  auto pending = std::make_shared<Done>(std::move(done));
  chooser->signal_response().connect([keeper, pending](int response) {
    auto chooser = std::move(*keeper);
    // Whichever of the handler and the dismissal runs first takes the callback; the other finds it
    // empty.
    const Done done = std::exchange(*pending, nullptr);
    if (!done) return;
    if (response != static_cast<int>(Gtk::ResponseType::ACCEPT)) {
      done(std::nullopt);
      return;
    }
    std::vector<std::string> paths;
    // The caller owns the returned model and each item taken from it; both are unreffed below.
    GListModel* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(chooser->gobj()));
    for (guint i = 0; files && i < g_list_model_get_n_items(files); ++i) {
      auto* file = static_cast<GFile*>(g_list_model_get_item(files, i));
      // Files without a local path are skipped, so an accepted choice can yield an empty list
      // rather than none.
      if (gchar* path = g_file_get_path(file)) {
        paths.emplace_back(path);
        g_free(path);
      }
      g_object_unref(file);
    }
    if (files) g_object_unref(files);
    done(std::move(paths));
  });
  chooser->show();
  // A hidden chooser answers nothing of its own.
  return [keeper = std::weak_ptr(keeper), pending = std::weak_ptr(pending)] {
    const auto held = keeper.lock();
    const auto answer = pending.lock();
    if (!held || !answer || !*answer) return;
    // The local keeps the chooser alive through hide; the callback is taken before hiding, so any
    // response hide causes finds it empty.
    const auto chooser = std::move(*held);
    const Done done = std::exchange(*answer, nullptr);
    chooser->hide();
    done(std::nullopt);
  };
}

}  // namespace pelk
