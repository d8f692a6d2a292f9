#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pelk::fakes {

// A Secret Service (org.freedesktop.secrets) inside the test's process, for what the real
// gnome-keyring cannot be made to do on cue: leave the bus in the middle of a client's call, or
// leave one particular message unanswered or answer it with an error. It keeps one collection (the "default" alias) of
// fixed items, opens "plain" sessions only (answering NotSupported to the encrypted kind, so
// libsecret falls back), and answers what libsecret's opening, alias reading, search and secret
// reading ask (OpenSession, ReadAlias, SearchItems, GetSecrets, Item.GetSecret and the
// properties of the service, the collection and the items). It can also ask prompts, as
// providers do: CreateItem (into the default collection) answered with a prompt whose completion
// keeps the item, as KeePassXC confirms every item it creates; and Unlock of a locked collection,
// or of items it hands out locked in an unlocked collection (a client KeePassXC has not allowed
// yet), whose completion unlocks them. Item.Delete removes an item, at once or (deletionPrompts)
// once its prompt completes, as KeePassXC confirms deletions. Its prompt (one at a time) ends as
// the options say: done, dismissed, never, or by the service leaving the bus while the question
// is open, as a daemon killed under its dialog.
//
// It owns the name on the session bus of the environment, on a connection of its own, served by
// a thread of its own; the name must be free (end gnome-keyring first: KeyringProcess::end), or
// be given up by another fake (queueForName).
//
// Lifetime: the constructor returns once the name is owned; the destructor leaves the bus and
// joins the thread. Thread-safety: the counts may be read from any thread.
class FakeSecretService {
 public:
  struct Item {
    std::map<std::string, std::string> attributes;
    std::string secret;
  };
  // A message of the service's that is answered `answered` times, then never (the caller waits
  // until its own time-out). `interface` names the interface whose properties a
  // org.freedesktop.DBus.Properties call asks for, or else the interface of the method.
  struct Silence {
    std::string interface;
    std::string member;
    int answered = 0;
  };
  // A message of the service's that is answered with the D-Bus error `name` the first `times`
  // times, then as usual. `interface` as for Silence.
  struct Failure {
    std::string interface;
    std::string member;
    int times = 1;
    std::string name = "org.freedesktop.DBus.Error.Failed";
    std::string message = "The fake Secret Service fails";
  };
  // How a prompt ends once the client asks for it (Prompt). completedMalformed: the question is
  // over for the service, but its Completed signal carries arguments of the wrong types.
  // allowedAsWithdrawn: left open until the client takes it back (Dismiss), which crosses its
  // user's "yes": the service makes the change and sends Completed for it before it answers the
  // Dismiss. completedWithWrongResult: completed, not dismissed, with a result of another type
  // than the call that asked expects (a string for an object path), and nothing changed.
  enum class PromptEnd {
    completed,
    dismissed,
    leftOpen,
    serviceLeaves,
    completedMalformed,
    allowedAsWithdrawn,
    completedWithWrongResult
  };
  struct Options {
    // The items of the collection, in this order.
    std::vector<Item> items;
    bool collectionLocked = false;
    // The items are handed out locked, though the collection is not, until an Unlock of them.
    bool itemsLocked = false;
    // CreateItem answers with a prompt that keeps the item once completed; without, it keeps it
    // at once.
    bool creationPrompts = false;
    // Item.Delete answers with a prompt that removes the item once completed; without, it
    // removes it at once.
    bool deletionPrompts = false;
    PromptEnd promptEnd = PromptEnd::completed;
    // The path the service names for its prompts; empty: its prompt object. Another object's path
    // is a prompt that is not one (no Prompt method there).
    std::string promptsAt;
    // Leaves the bus right after answering the first SearchItems, as a daemon that exits or is
    // replaced under its clients.
    bool leaveAfterSearch = false;
    // Waits in line for the name while another process owns it, and owns it the moment that one
    // gives it up, as a new daemon started to replace the one on the bus: its first call may come
    // from a client opened with the other.
    bool queueForName = false;
    std::optional<Silence> silence;
    std::optional<Failure> failure;
  };

  // Throws std::runtime_error when there is no session bus or the name is not free (unless it
  // waits in line: it then returns once it is in line).
  explicit FakeSecretService(Options options);
  ~FakeSecretService();
  FakeSecretService(const FakeSecretService&) = delete;
  FakeSecretService& operator=(const FakeSecretService&) = delete;

  // How many SearchItems calls were answered.
  int searches() const noexcept;
  // How many messages were left unanswered by `silence`.
  int silenced() const noexcept;
  // How many prompts the client asked to be shown (Prompt), and withdrew (Dismiss).
  int promptsShown() const noexcept;
  int promptsWithdrawn() const noexcept;
  // Ends the prompt left open (PromptEnd::leftOpen), as the user at its dialog would: completed
  // or dismissed. Returns once the service has sent its Completed signal; nothing without an
  // open prompt.
  void answerOpenPrompt(bool dismissed);
  // Sends a Completed signal that says "done" with the open prompt's result, on `path`, from the
  // service's connection or (fromAnotherConnection) from a connection of its own that owns no
  // name, and leaves the open prompt open. Returns once the client that asked for the prompt has
  // received everything sent before it (a round trip to that client from the same connection).
  void sendStrayCompletion(const std::string& path, bool fromAnotherConnection);
  // The path of the service's prompt object.
  static const char* promptObjectPath();
  // Whether a prompt is open now (asked, and neither answered nor withdrawn).
  bool promptOpen() const noexcept;
  // The secrets of the items CreateItem kept, in order.
  std::vector<std::string> created() const;
  // Whether the collection, and the items, are locked now.
  bool collectionLocked() const noexcept;
  bool itemsLocked() const noexcept;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace pelk::fakes
