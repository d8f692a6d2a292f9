#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Tests/Support/Services/KeyringProcess.h"

namespace pelk::test {

// KeePassXC (the Debian package) as the only Secret Service on the test's private bus, over a
// throw-away database, with a user who answers its dialogs on the virtual display (xdotool).
//
// The database is built with keepassxc-cli from KeePass XML: one group, exposed to the Secret
// Service through the database's custom data item FDO_SECRETS_EXPOSED_GROUP (its "default"
// collection), holding `items` beforehand (made by no client, so with "confirm access" on no
// client is allowed them yet). It is saved after every change, so storedSecrets() sees what the
// Secret Service kept, once the save has come; listedAccounts() sees what KeePassXC holds now. The
// save runs on a thread of KeePassXC's own while its window goes on answering clients, and a
// change made under a dialog that opened during a save is never written: the save, once over,
// marks the database saved (KeePassXC 2.7.4). A test that makes its next change only once
// storedSecrets() has seen the last one written never meets that. The database has no recycle bin: a client's
// deletion is for good. KeePassXC gets a configuration of its own: Secret Service integration on,
// "confirm access" and "confirm when passwords are deleted by clients" as asked (KeePassXC's own
// defaults have both on), no tray icon, no update check, no question at first start, never
// locking by itself. A locked database shows KeePassXC's "Unlock Database" dialog when a client
// asks to unlock it (and when a client searches it: KeePassXC holds the search's reply until the
// database is unlocked); "Access Request" is its dialog for a client asking for items it was not
// allowed yet; "Delete entry?" its question before it deletes an entry for good. KeePassXC
// answers a client's Dismiss of a question but leaves its dialog on the screen.
//
// Only for a bus of the test's own (a second headless wrapper, PELK_OWN_KEYRING=1): the
// wrapper's gnome-keyring is ended for KeePassXC to take its name, and started again (over the
// same keyring files) when this is destroyed.
//
// Lifetime: KeePassXC runs from construction to destruction; the destructor kills it (the
// database is saved after every change) and waits for it. Thread-safety: the test thread only.
// Time-outs: starting (the name taken, the database open when asked) and the waits for a dialog
// are bounded by `startBound` and the given guard, as hang guards of another process, never as
// timing checks; xdotool and keepassxc-cli calls block the calling thread while they run.
class KeePassXCProcess {
 public:
  static constexpr const char* databasePassword = "pelk-keepassxc";
  static constexpr std::chrono::seconds startBound{30};

  // An item as libsecret stores it for a schema: the attributes "service", "account" and
  // "xdg:schema" (the schema's name, the service here), the secret as the entry's password.
  struct Item {
    std::string service;
    std::string account;
    std::string secret;
  };
  struct Options {
    // "Confirm when an application accesses items": a client gets items it was not allowed yet
    // as locked, and unlocking them shows the Access Request dialog.
    bool confirmAccess = false;
    // "Confirm when passwords are deleted by clients": a client's deletion shows Delete entry?,
    // and is made only once the user answers "Delete".
    bool confirmDelete = false;
    // Opened with its password at start; otherwise left locked.
    bool unlocked = true;
    std::vector<Item> items;
  };
  enum class Dialog { unlockDatabase, accessRequest, deleteEntry };

  // Whether keepassxc, keepassxc-cli and xdotool are installed (tests skip themselves otherwise).
  static bool installed();

  // Returns once KeePassXC owns org.freedesktop.secrets (and, when asked, the database is
  // unlocked). Throws std::runtime_error when a step fails or does not happen within startBound.
  explicit KeePassXCProcess(const Options& options);
  ~KeePassXCProcess();
  KeePassXCProcess(const KeePassXCProcess&) = delete;
  KeePassXCProcess& operator=(const KeePassXCProcess&) = delete;

  pid_t pid() const noexcept { return pid_; }

  // Whether the dialog is on the screen now.
  bool isShowing(Dialog dialog) const;
  // Iterates GLib's default main context on this thread (the code under test may need it to get
  // to asking) until the dialog shows; false when it did not within `guard`, or once `over` holds
  // (the code under test is done without asking).
  bool waitForDialog(Dialog dialog, const std::function<bool()>& over = {},
                     std::chrono::seconds guard = std::chrono::seconds(30)) const;

  // The user types `password` into the Unlock Database dialog and presses Enter.
  void typePassword(const std::string& password = databasePassword) const;
  // The user closes the Unlock Database dialog with Escape, typing nothing.
  void closeUnlockDialog() const;
  // The user answers the Access Request dialog: Enter ("Allow Selected", with "Remember" as
  // KeePassXC preselects it) or Escape (denied, this time).
  void allowAccess() const;
  void denyAccess() const;
  // The user answers Delete entry?: "Delete" (Tab to it from the preselected Cancel, and Space),
  // or Escape (cancelled).
  void confirmDeletion() const;
  void cancelDeletion() const;

  // Every entry of the database file with the attribute service = `service`, by account: what
  // KeePassXC kept (read with keepassxc-cli, apart from the Secret Service).
  std::map<std::string, std::string> storedSecrets(std::string_view service) const;
  // The same, once `saved` holds of them and KeePassXC's window shows no unsaved change (its save
  // is over), or once 10 s have passed: KeePassXC writes the file a moment after it has made a
  // change.
  using Secrets = std::map<std::string, std::string>;
  Secrets storedSecrets(std::string_view service, const std::function<bool(const Secrets&)>& saved) const;
  // The accounts of the items KeePassXC lists for `service` to a client of its own (a bus
  // connection apart from the code under test's), locked to that client or not: what KeePassXC
  // holds now, written to its file or not. Throws std::runtime_error when KeePassXC does not
  // answer.
  std::set<std::string> listedAccounts(std::string_view service) const;

  // What KeePassXC wrote to its standard output and error so far, for failure messages.
  std::string output() const;

 private:
  // Presses `keys` in the open `dialog`, until it is gone.
  void answer(Dialog dialog, const char* keys) const;
  void writeDatabase(const std::vector<Item>& items) const;
  void writeConfiguration(const Options& options) const;
  void start(bool unlocked);

  KeyringProcess keyring_;
  std::filesystem::path folder_;
  std::filesystem::path database_;
  pid_t pid_ = 0;
};

}  // namespace pelk::test
