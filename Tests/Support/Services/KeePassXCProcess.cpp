#include "Tests/Support/Services/KeePassXCProcess.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "Platform/Core/GLibOwners.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/ProgramOutput.h"
#include "Tests/Support/Services/KeyringControl.h"
#include "Tests/Support/SessionBusConnection.h"
#include "Tests/Support/XWindowSearch.h"

namespace pelk::test {
namespace {

constexpr auto poll = std::chrono::milliseconds(50);
// How often a wait for a dialog asks xdotool, which is a process of its own each time.
constexpr auto dialogPoll = std::chrono::milliseconds(100);
// The exposed group's UUID, as the XML writes it (base64 of its bytes) and as the custom data
// item names it.
constexpr const char* groupUuidBase64 = "a4ovThw9Tl+KmwwdLj9KWw==";
constexpr const char* groupUuid = "{6b8a2f4e-1c3d-4e5f-8a9b-0c1d2e3f4a5b}";

// keepassxc-cli COMMAND... on the database, the password given on its standard input.
ProgramRun runCli(const std::string& password, const std::string& command) {
  return runProgram({"/bin/sh", "-c", "printf '%s\\n%s\\n' \"$1\" \"$1\" | " + command, "sh", password});
}

std::string quoted(const std::filesystem::path& path) {
  std::string text = "'";
  for (const char c : path.string()) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

std::string xmlEscaped(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::string xmlUnescaped(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, char>, 5> entities{
      {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}}};
  std::string plain;
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [entity, c] : entities) {
      if (text.substr(i, entity.size()) == entity) {
        plain += c;
        i += entity.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) plain += text[i++];
  }
  return plain;
}

// The text between `open` and `close` from `from` on, and where it ends; nothing when absent.
std::optional<std::pair<std::string_view, std::size_t>> between(std::string_view text, std::string_view open,
                                                                std::string_view close, std::size_t from = 0) {
  const std::size_t start = text.find(open, from);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t end = text.find(close, start + open.size());
  if (end == std::string_view::npos) return std::nullopt;
  return std::pair{text.substr(start + open.size(), end - start - open.size()), end + close.size()};
}

// The fields of each entry of a KeePass XML export, past versions left out.
std::vector<std::map<std::string, std::string>> entries(std::string xml) {
  for (std::size_t history; (history = xml.find("<History>")) != std::string::npos;) {
    const std::size_t end = xml.find("</History>", history);
    if (end == std::string::npos) break;
    xml.erase(history, end + std::string_view("</History>").size() - history);
  }
  std::vector<std::map<std::string, std::string>> found;
  const std::string_view text = xml;
  for (auto entry = between(text, "<Entry>", "</Entry>"); entry; entry = between(text, "<Entry>", "</Entry>", entry->second)) {
    std::map<std::string, std::string> fields;
    for (auto field = between(entry->first, "<String>", "</String>"); field;
         field = between(entry->first, "<String>", "</String>", field->second)) {
      const auto key = between(field->first, "<Key>", "</Key>");
      if (!key) continue;
      // <Value>text</Value>, <Value ProtectInMemory="True">text</Value> or <Value/>.
      std::string value;
      const std::size_t open = field->first.find("<Value");
      const std::size_t close = field->first.find("</Value>");
      if (open != std::string_view::npos && close != std::string_view::npos) {
        const std::size_t start = field->first.find('>', open) + 1;
        value = xmlUnescaped(field->first.substr(start, close - start));
      }
      fields[xmlUnescaped(key->first)] = std::move(value);
    }
    found.push_back(std::move(fields));
  }
  return found;
}

// The process that owns org.freedesktop.secrets; nothing when no process does.
std::optional<pid_t> secretServiceOwner(GDBusConnection* bus) {
  const auto reply = core::GVariantRef::adopt(g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      nullptr));
  if (!reply) return std::nullopt;
  guint32 pid = 0;
  g_variant_get(reply.get(), "(u)", &pid);
  return static_cast<pid_t>(pid);
}

// Polls `done` until it holds or the bound passes: what is waited for is another process.
template <class Condition>
bool settles(Condition done, std::chrono::milliseconds bound) {
  for (auto waited = std::chrono::milliseconds(0); waited < bound; waited += poll) {
    if (done()) return true;
    std::this_thread::sleep_for(poll);
  }
  return done();
}

// KeePassXC's question after an unlock with an empty password field: try an empty password?
constexpr const char* noPasswordQuestion = "^Unlock failed and no password given$";

const char* titlePattern(KeePassXCProcess::Dialog dialog) {
  switch (dialog) {
    case KeePassXCProcess::Dialog::unlockDatabase: return "^Unlock Database - KeePassXC$";
    case KeePassXCProcess::Dialog::accessRequest: return "Access Request$";
    case KeePassXCProcess::Dialog::deleteEntry: return "^Delete entr";
  }
  return "";
}

// KeePassXC's main window while its database has a change not saved yet: "NAME* - KeePassXC".
constexpr const char* unsavedPattern = "\\* - KeePassXC$";

// Whether a window whose title matches `pattern` is on the screen now.
bool windowShows(const char* pattern) { return !searchXWindows({"--onlyvisible", "--name", pattern}).empty(); }

// Gives the first window whose title matches `pattern` the X input focus (with `pointAt`, the
// pointer too, for keys that fall back to the root window) and, once it has them, presses `keys`
// (one or more, apart by spaces) as a user does (XTEST, to the focus). A failed run pressed
// nothing: the window was not there, or not ready, to be focused. The keys are a run of their
// own, with no window to act on: xdotool's key command after a window search sends to that window
// too, and when a key's press has closed it (Escape on a dialog), sending its release fails with
// BadWindow and xdotool exits with the key still held down. The X server then repeats the key,
// 660 ms on, into whatever has the focus then: the next dialog of the same title, answered too.
// Throws std::runtime_error when the keys' run fails, as a retry could press them twice.
ProgramRun focusAndPress(const char* pattern, const char* keys, bool pointAt = false) {
  std::vector<std::string> command{"search", "--onlyvisible", "--name", pattern, "windowfocus", "--sync", "%1"};
  if (pointAt) command.insert(command.end(), {"mousemove", "--window", "%1", "350", "209"});
  // Focusing (and pointing) again does no harm: the run is made again when the search died.
  ProgramRun focused = runXdotool(command);
  if (!focused.ok || !keys) return focused;
  std::vector<std::string> press{"xdotool", "key", "--clearmodifiers"};
  std::istringstream each(keys);
  for (std::string key; each >> key;) press.push_back(key);
  ProgramRun pressed = runProgram(press);
  if (!pressed.ok) throw std::runtime_error(std::string("xdotool could not press ") + keys + ": " + pressed.err);
  return pressed;
}

}  // namespace

bool KeePassXCProcess::installed() {
  for (const char* program : {"keepassxc", "keepassxc-cli", "xdotool"}) {
    core::GChars path(g_find_program_in_path(program));
    if (!path) return false;
  }
  return true;
}

KeePassXCProcess::KeePassXCProcess(const Options& options) {
  std::string folder = (std::filesystem::temp_directory_path() / "pelk-keepassxc.XXXXXX").string();
  if (!mkdtemp(folder.data())) throw std::runtime_error("cannot make a folder for KeePassXC");
  folder_ = folder;
  database_ = folder_ / "pelk.kdbx";
  try {
    writeDatabase(options.items);
    writeConfiguration(options);
    keyring_.end();
    try {
      start(options.unlocked);
    } catch (...) {
      if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
      keyring_.start();
      throw;
    }
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    throw;
  }
}

KeePassXCProcess::~KeePassXCProcess() {
  // Killed outright: the database is saved after every change, and a dialog that is still open
  // would hold up a polite end.
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  try {
    const auto bus = core::GObjectRef<GDBusConnection>::adopt(newSessionBusConnection());
    if (!bus || !settles([&] { return !secretServiceOwner(bus.get()); }, startBound)) {
      throw std::runtime_error("KeePassXC's name stayed on the bus");
    }
    keyring_.start();
  } catch (const std::exception& error) {
    ADD_FAILURE() << "the headless wrapper's keyring did not come back after KeePassXC: " << error.what();
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void KeePassXCProcess::writeDatabase(const std::vector<Item>& items) const {
  std::ostringstream xml;
  xml << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<KeePassFile><Meta>"
      << "<Generator>pelk-tests</Generator><DatabaseName>Pelk tests</DatabaseName>"
      // Removed entries go at once: a recycle bin would keep them in the file.
      << "<RecycleBinEnabled>False</RecycleBinEnabled>"
      << "<CustomData><Item><Key>FDO_SECRETS_EXPOSED_GROUP</Key><Value>" << groupUuid << "</Value></Item></CustomData>"
      << "</Meta><Root><Group><UUID>" << groupUuidBase64 << "</UUID><Name>Pelk</Name>";
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::array<guchar, 16> uuid{};
    uuid[0] = 0x70;
    uuid[15] = static_cast<guchar>(i + 1);
    const core::GChars encodedUuid(g_base64_encode(uuid.data(), uuid.size()));
    const Item& item = items[i];
    const std::pair<const char*, std::string_view> fields[] = {
        {"Title", item.account},          {"Password", item.secret}, {"service", item.service},
        {"account", item.account},        {"xdg:schema", item.service}};
    xml << "<Entry><UUID>" << encodedUuid.get() << "</UUID>";
    for (const auto& [key, value] : fields) {
      xml << "<String><Key>" << key << "</Key><Value>" << xmlEscaped(value) << "</Value></String>";
    }
    xml << "</Entry>";
  }
  xml << "</Group></Root></KeePassFile>\n";
  const std::filesystem::path source = folder_ / "pelk.xml";
  std::ofstream(source) << xml.str();
  // The smallest decryption time keepassxc-cli accepts: the database is opened often.
  const ProgramRun made =
      runCli(databasePassword, "keepassxc-cli import -q -p -t 100 " + quoted(source) + " " + quoted(database_));
  if (!made.ok) throw std::runtime_error("keepassxc-cli import failed: " + made.err);
}

void KeePassXCProcess::writeConfiguration(const Options& options) const {
  std::ofstream(folder_ / "keepassxc.ini")
      << "[General]\nConfigVersion=2\nUpdateCheckMessageShown=true\nRememberLastDatabases=false\n"
      << "RememberLastKeyFiles=false\nOpenPreviousDatabasesOnStartup=false\nSingleInstance=false\n"
      << "AutoSaveAfterEveryChange=true\nBackupBeforeSave=false\n\n"
      << "[GUI]\nShowTrayIcon=false\nCheckForUpdates=false\nMinimizeOnStartup=false\n\n"
      << "[Security]\nLockDatabaseIdle=false\nLockDatabaseScreenLock=false\n\n"
      << "[FdoSecrets]\nEnabled=true\nShowNotification=false\n"
      << "ConfirmDeleteItem=" << (options.confirmDelete ? "true" : "false") << "\n"
      << "ConfirmAccessItem=" << (options.confirmAccess ? "true" : "false") << "\n";
}

void KeePassXCProcess::start(bool unlocked) {
  // Its configuration comes from the files above, whatever home the test has; its output goes to
  // a file beside them.
  core::GOwned<gchar*, g_strfreev> environment(g_get_environ());
  environment.reset(g_environ_setenv(environment.release(), "KPXC_CONFIG", (folder_ / "keepassxc.ini").c_str(), TRUE));
  environment.reset(
      g_environ_setenv(environment.release(), "KPXC_CONFIG_LOCAL", (folder_ / "keepassxc-local.ini").c_str(), TRUE));
  const std::string command = std::string("exec keepassxc ") + (unlocked ? "--pw-stdin " : "") +
                              "\"$1\" >\"$2\" 2>&1" + (unlocked ? "" : " </dev/null");
  const std::string database = database_.string();
  const std::string log = (folder_ / "keepassxc.log").string();
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), "sh", database.c_str(), log.c_str(), nullptr};
  GPid pid = 0;
  gint input = -1;
  core::GErrorOwner error;
  if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), environment.get(), G_SPAWN_DO_NOT_REAP_CHILD,
                                nullptr, nullptr, &pid, unlocked ? &input : nullptr, nullptr, nullptr, error.out())) {
    throw std::runtime_error(std::string("keepassxc did not start: ") + error.message());
  }
  pid_ = pid;
  if (unlocked) {
    const std::string line = std::string(databasePassword) + "\n";
    const bool written = write(input, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(input);
    if (!written) throw std::runtime_error("cannot give keepassxc its password");
  }

  const auto bus = core::GObjectRef<GDBusConnection>::adopt(newSessionBusConnection());
  if (!bus) throw std::runtime_error("no session bus");
  bool ended = false;
  const bool named = settles(
      [&] {
        ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
        return ended || secretServiceOwner(bus.get()) == pid_;
      },
      startBound);
  if (ended) {
    pid_ = 0;
    throw std::runtime_error("keepassxc ended at start: " + output());
  }
  if (!named) throw std::runtime_error("keepassxc did not take the Secret Service's name: " + output());
  // The collection is there at once, locked; --pw-stdin opens it a moment later.
  KeyringControl collection;
  const bool ready = settles(
      [&] {
        try {
          return collection.defaultCollection() != "/" && collection.isLocked() != unlocked;
        } catch (const std::runtime_error&) {
          return false;
        }
      },
      startBound);
  if (!ready) throw std::runtime_error("KeePassXC's database did not come up as asked: " + output());
}

bool KeePassXCProcess::isShowing(Dialog dialog) const { return windowShows(titlePattern(dialog)); }

bool KeePassXCProcess::waitForDialog(Dialog dialog, const std::function<bool()>& over,
                                     std::chrono::seconds guard) const {
  // The main loop may have nothing to do while KeePassXC opens the dialog: a tick wakes it.
  const guint tick = g_timeout_add(dialogPoll.count(), [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  auto next = std::chrono::steady_clock::now();
  bool shown = false;
  iterateMainUntil(
      [&] {
        if (over && over()) return true;
        if (std::chrono::steady_clock::now() < next) return false;
        next = std::chrono::steady_clock::now() + dialogPoll;
        return shown = isShowing(dialog);
      },
      guard);
  g_source_remove(tick);
  return shown;
}

void KeePassXCProcess::typePassword(const std::string& password) const {
  // The dialog is given the X input focus and the pointer, and the keys are typed as a user's
  // (XTEST), not sent to its window: Qt hands a key to the window it holds as focused, which need
  // not be the dialog (KeePassXC's main window, locked, has a password field of its own), and the
  // focus may fall back to the root window, which hands keys to the window under the pointer.
  // KeePassXC keeps the form disabled for a while after it shows (it looks for hardware keys):
  // what is typed then is lost, and the Return asks whether to try an empty password. That question
  // is cancelled and the password typed again; so is a password that did not open the database
  // once it had time to (its key derivation takes a while on a loaded machine).
  std::string why;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (std::chrono::steady_clock::now() < deadline) {
    if (windowShows(noPasswordQuestion)) {
      const ProgramRun cancelled = focusAndPress(noPasswordQuestion, "Escape");
      if (!cancelled.ok) why = cancelled.err;
      std::this_thread::sleep_for(dialogPoll);
      continue;
    }
    // One xdotool run each after the focus: `type` takes every argument after it as text.
    ProgramRun typed = focusAndPress(titlePattern(Dialog::unlockDatabase), nullptr, true);
    for (const std::vector<std::string>& step :
         {std::vector<std::string>{"xdotool", "key", "--clearmodifiers", "ctrl+a", "BackSpace"},
          std::vector<std::string>{"xdotool", "type", "--clearmodifiers", "--delay", "20", password},
          std::vector<std::string>{"xdotool", "key", "--clearmodifiers", "Return"}}) {
      if (!typed.ok) break;
      typed = runProgram(step);
    }
    if (!typed.ok) why = typed.err;
    const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < settle && !windowShows(noPasswordQuestion)) {
      if (!isShowing(Dialog::unlockDatabase)) return;
      std::this_thread::sleep_for(dialogPoll);
    }
  }
  throw std::runtime_error("xdotool could not type into KeePassXC's unlock dialog: " + why);
}

void KeePassXCProcess::closeUnlockDialog() const {
  const ProgramRun closed = focusAndPress(titlePattern(Dialog::unlockDatabase), "Escape", true);
  if (!closed.ok) {
    throw std::runtime_error("xdotool could not close KeePassXC's unlock dialog: " + closed.err);
  }
}

void KeePassXCProcess::allowAccess() const { answer(Dialog::accessRequest, "Return"); }

void KeePassXCProcess::denyAccess() const { answer(Dialog::accessRequest, "Escape"); }

// Cancel is the button Delete entry? preselects.
void KeePassXCProcess::confirmDeletion() const { answer(Dialog::deleteEntry, "Tab space"); }

void KeePassXCProcess::cancelDeletion() const { answer(Dialog::deleteEntry, "Escape"); }

void KeePassXCProcess::answer(Dialog dialog, const char* keys) const {
  // Pressed once only: a dialog of the same title may follow at once (one per entry deleted),
  // which a second press would answer too. Tried again only while the dialog cannot be focused.
  std::string why;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    const ProgramRun press = focusAndPress(titlePattern(dialog), keys);
    if (press.ok) return;
    why = press.err;
    std::this_thread::sleep_for(dialogPoll);
  }
  throw std::runtime_error(std::string("xdotool could not answer KeePassXC's dialog ") + titlePattern(dialog) + ": " +
                           why);
}

std::map<std::string, std::string> KeePassXCProcess::storedSecrets(std::string_view service) const {
  const ProgramRun exported = runCli(databasePassword, "keepassxc-cli export -q -f xml " + quoted(database_));
  if (!exported.ok) throw std::runtime_error("keepassxc-cli export failed: " + exported.err);
  std::map<std::string, std::string> secrets;
  for (auto& fields : entries(exported.out)) {
    if (fields["service"] == service) secrets[fields["account"]] = fields["Password"];
  }
  return secrets;
}

KeePassXCProcess::Secrets KeePassXCProcess::storedSecrets(std::string_view service,
                                                          const std::function<bool(const Secrets&)>& saved) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    auto secrets = storedSecrets(service);
    // Asked after the file was read: a save marks the window unsaved before it writes, and clears
    // the mark only once it is over.
    if ((saved(secrets) && !windowShows(unsavedPattern)) || std::chrono::steady_clock::now() >= deadline) {
      return secrets;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::set<std::string> KeePassXCProcess::listedAccounts(std::string_view service) const {
  const auto bus = core::GObjectRef<GDBusConnection>::adopt(newSessionBusConnection());
  if (!bus) throw std::runtime_error("no session bus");
  const auto call = [&](const char* path, const char* interface, const char* method, GVariant* parameters,
                        const char* replyType) {
    core::GErrorOwner error;
    auto reply = core::GVariantRef::adopt(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.secrets", path, interface, method, parameters, G_VARIANT_TYPE(replyType),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, error.out()));
    if (!reply) throw std::runtime_error(std::string("KeePassXC did not answer ") + method + ": " + error.message());
    return reply;
  };
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&attributes, "{ss}", "service", std::string(service).c_str());
  const auto found = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "SearchItems",
                          g_variant_new("(a{ss})", &attributes), "(aoao)");
  std::set<std::string> accounts;
  for (gsize list = 0; list < 2; ++list) {
    const auto paths = core::GVariantRef::adopt(g_variant_get_child_value(found.get(), list));
    GVariantIter each;
    g_variant_iter_init(&each, paths.get());
    for (const gchar* path = nullptr; g_variant_iter_next(&each, "&o", &path);) {
      // KeePassXC tells a client the attributes of an item it has not allowed it yet, and asks nothing.
      const auto reply = call(path, "org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Attributes"), "(v)");
      core::GVariantRef value;
      g_variant_get(reply.get(), "(v)", value.out());
      const gchar* account = nullptr;
      if (!g_variant_lookup(value.get(), "account", "&s", &account)) {
        throw std::runtime_error(std::string("an item KeePassXC lists has no account: ") + path);
      }
      accounts.insert(account);
    }
  }
  return accounts;
}

std::string KeePassXCProcess::output() const {
  std::ifstream file(folder_ / "keepassxc.log");
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace pelk::test
