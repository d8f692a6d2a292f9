#pragma once

#include <gio/gio.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Core/GLibOwners.h"

using GcrSecretExchange = struct _GcrSecretExchange;

namespace pelk::test {

// The system prompter as gnome-keyring calls it when it has to ask the user something
// (org.gnome.keyring.SystemPrompter, BeginPrompting on org.gnome.keyring.internal.Prompter), in
// the test process on a session-bus connection of its own. It counts the requests and the
// questions, keeps what each question showed, and plays the user:
// - refuse: refuses each request at once (the keyring then counts the prompt as dismissed);
// - leaveOpen: takes the question and never answers, as a dialog the user leaves open (answered
//   later with answerDialog or cancelDialog);
// - answer: types the given password into every password question (gnome-keyring's unlock
//   prompt, and its "Choose password for new keyring" prompt with its confirmation field) and
//   says yes to every confirmation; when the keyring asks for the password again in the same
//   request (the one typed was wrong), it presses Cancel rather than type it for ever;
// - cancel: presses Cancel on every question.
// A typed password travels to the keyring through gcr's secret exchange, as gcr-prompter sends it.
//
// Thread-safety: main thread only; it answers from the main loop, which must run.
class FakeSystemPrompter {
 public:
  enum class Mode { refuse, leaveOpen, answer, cancel };

  // One question as the keyring asked it: its kind ("password" or "confirm") and the dialog's
  // texts (gnome-keyring sends only what changed since the request's last question; these are
  // the texts the dialog shows, earlier ones included).
  struct Question {
    std::string type;
    std::string title;
    std::string message;
    std::string description;
    bool newPassword = false;  // a password to choose, with its confirmation field
  };

  // Returns once it owns the name. Throws std::runtime_error when it cannot. `password` is what
  // the answer mode types (and answerDialog by default).
  explicit FakeSystemPrompter(Mode mode, std::string password = {});
  ~FakeSystemPrompter();
  FakeSystemPrompter(const FakeSystemPrompter&) = delete;
  FakeSystemPrompter& operator=(const FakeSystemPrompter&) = delete;

  // How many times the keyring began to ask.
  int requests() const noexcept { return requests_; }
  // How many questions it was given to show (a dialog the user would see).
  int shown() const noexcept { return static_cast<int>(questions_.size()); }
  // Every question shown, in order.
  const std::vector<Question>& questions() const noexcept { return questions_; }
  // How many of the requests the keyring has ended (StopPrompting), as when its prompt is dismissed.
  int stopped() const noexcept { return stopped_; }

  // From now on, the user answers as `mode` says (with `password` for answer).
  void setMode(Mode mode, std::string password = {});

  // The user presses Cancel in the open dialog.
  void cancelDialog();
  // The user types `password` into the open dialog (or says yes to an open confirmation).
  void answerDialog(const std::string& password);

 private:
  struct OpenQuestion {
    std::string caller;
    std::string callback;
    std::string type;
  };

  static void onCall(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                     const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  // Tells the keyring's callback the answer: "yes" (with `password` for a password question),
  // "no", or "" (ready for the first question, with the prompter's half of the secret exchange).
  void reply(const OpenQuestion& question, const char* response, const std::string* password);

  Mode mode_;
  std::string password_;
  core::GObjectRef<GDBusConnection> connection_;
  core::GOwned<GDBusNodeInfo, g_dbus_node_info_unref> node_;
  guint registration_ = 0;
  guint owner_ = 0;
  bool owned_ = false;
  int requests_ = 0;
  std::vector<Question> questions_;
  struct Dialog {
    Question texts;  // so far
    int passwordsTyped = 0;
    // gcr's secret exchange with the keyring, begun by the prompter when the request begins and
    // completed by the keyring's half that comes with each question.
    core::GObjectRef<GcrSecretExchange> exchange;
  };
  // Each open request's dialog, by callback path.
  std::map<std::string, Dialog, std::less<>> dialogs_;
  std::optional<OpenQuestion> open_;  // the question left open
  int stopped_ = 0;
};

}  // namespace pelk::test
