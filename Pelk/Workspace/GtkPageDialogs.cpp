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
  auto* dialog = new Gtk::MessageDialog(message, false, Gtk::MessageType::INFO, Gtk::ButtonsType::NONE, true);
  if (parent) dialog->set_transient_for(*Glib::wrap(parent));
  dialog->set_modal(true);
  for (const auto& [label, response] : buttons) dialog->add_button(label, response);
  dialog->set_default_response(defaultResponse);
  return dialog;
}

void present(Gtk::MessageDialog* dialog, std::function<void(int)> answer) {
  dialog->signal_response().connect([dialog, answer = std::move(answer)](int response) {
    dialog->hide();
    answer(response);
    // Deleted later: the dialog is still emitting this signal.
    Glib::signal_idle().connect_once([dialog] { delete dialog; });
  });
  dialog->show();
}

constexpr int ok = GTK_RESPONSE_OK;
constexpr int cancel = GTK_RESPONSE_CANCEL;

}  // namespace

void GtkPageDialogs::alert(GtkWindow* parent, const std::string& message, std::function<void()> done) {
  present(makeDialog(parent, message, {{"OK", ok}}, ok), [done = std::move(done)](int) { done(); });
}

void GtkPageDialogs::confirm(GtkWindow* parent, const std::string& message, std::function<void(bool)> done) {
  present(makeDialog(parent, message, {{"OK", ok}, {"Cancel", cancel}}, ok),
          [done = std::move(done)](int response) { done(response == ok); });
}

void GtkPageDialogs::prompt(GtkWindow* parent, const std::string& message, const std::string& defaultText,
                            std::function<void(std::optional<std::string>)> done) {
  auto* dialog = makeDialog(parent, message, {{"OK", ok}, {"Cancel", cancel}}, ok);
  auto* entry = Gtk::make_managed<Gtk::Entry>();
  entry->set_text(defaultText);
  entry->set_activates_default(true);
  dialog->get_message_area()->append(*entry);
  present(dialog, [entry, done = std::move(done)](int response) {
    if (response == ok) {
      done(std::string(entry->get_text()));
    } else {
      done(std::nullopt);
    }
  });
}

void GtkPageDialogs::askMediaPermission(GtkWindow* parent, const std::string& host, const std::string& device,
                                        std::function<void(bool)> done) {
  const std::string question = "Allow " + (host.empty() ? std::string("this page") : host) + " to use your " + device + "?";
  // Closing the dialog denies, as "Deny" does.
  present(makeDialog(parent, question, {{"Deny", cancel}, {"Allow", ok}}, cancel),
          [done = std::move(done)](int response) { done(response == ok); });
}

void GtkPageDialogs::chooseFiles(GtkWindow* parent, bool multiple,
                                 std::function<void(std::optional<std::vector<std::string>>)> done) {
  Glib::RefPtr<Gtk::FileChooserNative> chooser =
      parent ? Gtk::FileChooserNative::create("Open", *Glib::wrap(parent), Gtk::FileChooser::Action::OPEN, "Open", "Cancel")
             : Gtk::FileChooserNative::create("Open", Gtk::FileChooser::Action::OPEN, "Open", "Cancel");
  chooser->set_modal(true);
  chooser->set_select_multiple(multiple);
  // The chooser keeps itself alive through its own handler until it has answered.
  auto keeper = std::make_shared<Glib::RefPtr<Gtk::FileChooserNative>>(chooser);
  chooser->signal_response().connect([keeper, done = std::move(done)](int response) {
    auto chooser = std::move(*keeper);
    if (response != static_cast<int>(Gtk::ResponseType::ACCEPT)) {
      done(std::nullopt);
      return;
    }
    std::vector<std::string> paths;
    GListModel* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(chooser->gobj()));
    for (guint i = 0; files && i < g_list_model_get_n_items(files); ++i) {
      auto* file = static_cast<GFile*>(g_list_model_get_item(files, i));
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
}

}  // namespace pelk
