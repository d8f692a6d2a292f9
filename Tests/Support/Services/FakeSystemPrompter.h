#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>
#include <utility>

#include "Platform/Core/GLibOwners.h"

namespace pelk::test {

// The system prompter as gnome-keyring calls it when it has to ask the user something
// (org.gnome.keyring.SystemPrompter, BeginPrompting on org.gnome.keyring.internal.Prompter), in
// the test process on a session-bus connection of its own. It counts the requests and either
// refuses each at once (the keyring then counts the prompt as dismissed) or takes it and never
// answers, as a dialog the user leaves open. It never asks for a password, so it never unlocks
// anything.
//
// Thread-safety: main thread only; it answers from the main loop, which must run.
class FakeSystemPrompter {
 public:
  enum class Mode { refuse, leaveOpen };

  // Returns once it owns the name. Throws std::runtime_error when it cannot.
  explicit FakeSystemPrompter(Mode mode);
  ~FakeSystemPrompter();
  FakeSystemPrompter(const FakeSystemPrompter&) = delete;
  FakeSystemPrompter& operator=(const FakeSystemPrompter&) = delete;

  // How many times the keyring began to ask.
  int requests() const noexcept { return requests_; }
  // How many questions it was given to show (a dialog the user would see).
  int shown() const noexcept { return shown_; }
  // How many of the requests the keyring has ended (StopPrompting), as when its prompt is dismissed.
  int stopped() const noexcept { return stopped_; }

  // The user presses Cancel in the open dialog.
  void cancelDialog();

 private:
  static void onCall(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                     const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);

  const Mode mode_;
  core::GObjectRef<GDBusConnection> connection_;
  core::GOwned<GDBusNodeInfo, g_dbus_node_info_unref> node_;
  guint registration_ = 0;
  guint owner_ = 0;
  bool owned_ = false;
  int requests_ = 0;
  int shown_ = 0;
  std::optional<std::pair<std::string, std::string>> open_;  // the open dialog's caller and callback path
  int stopped_ = 0;
};

}  // namespace pelk::test
