#pragma once

#include <libsecret/secret.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Platform/Core/GLibOwners.h"
#include "Platform/Core/Logger.h"
#include "Platform/Desktop/SecretStore.h"

namespace pelk::desktop {

class BoundedSteps;

// The Secret Service (gnome-keyring, KWallet, ...) through libsecret: items of the schema
// "com.pelk.desktop" with the attributes "service" and "account", stored in the default
// collection (the login keyring, which is locked with the session). There is deliberately no
// fallback to a file: without a Secret Service nothing is stored and nothing is read.
//
// A locked collection makes the service ask the user to unlock it (a prompt). store and lookup
// wait for that answer unless prompting is off: then lookup does not ask at all (a locked item
// reads as absent), and store's prompt is withdrawn before anything is shown and the store fails.
// A prompt a service asks for a change into an unlocked collection is performed even then: no
// unlock is behind it (KeePassXC confirms every item it creates so, showing nothing; it asks its
// user before it hands over an item it has not allowed this client, or deletes one for good). A
// change whose prompt was withdrawn, dismissed or taken back is a failure, whatever libsecret
// reports. A change whose question the user declined is not asked again in this process until an
// unlock for a save (a sign-in): it fails at once, its prompt withdrawn. clear and loadAll never
// ask to unlock; a locked item clear cannot remove is a failure. loadAll says locked also for
// the service's items in the unlocked default collection that the service hands out locked (a
// provider that asks its user to allow each client). The application unlocks with
// unlockDefaultCollection, which asks without blocking anyone, handles the prompts itself
// (ServicePrompt: a question whose service leaves the bus ends as no answer), and for a save makes
// the default collection where the service has none (gnome-keyring's "default" alias names its
// login collection even when no such keyring was ever made).
//
// Time-outs: every blocking step of store, lookup, clear and loadAll (each libsecret call: opening
// the client, reading the default collection's lock state, a search, reading one item, ...) is
// bounded on its own (CallDeadline); so are the steps of an unlock before the user is asked
// (opening the unlocking client, finding out whether anything is locked, reading the default
// collection). A step past its bound ends the call, which reports noAnswer: a service that is
// stopped or wedged keeps its name on the bus and answers nothing, and GDBus alone would wait 25
// seconds per message. A whole call is not bounded: a service that answers every message, however
// slowly, gets its answer through. The bound starts at `callBound`, doubles with each call in a row
// that got no answer (up to maxCallBound), so that a service slower than the bound is still
// reached by the calls that come again, and is back at `callBound` once the service answers
// anything. Waiting for the user's answer to a prompt has no bound: while a change's question is
// open its step's bound does not count (it counts afresh once the question has ended), and only
// withdrawQuestions (a quit) takes the question back (with prompting on, a lookup that asks may
// still be cut short by its step's bound).
//
// A restarted service: the client (and its session, which the secrets travel in) belongs to the
// service process that was on the bus when it was opened. When a call fails because that session
// is gone, or because the name now has another owner (the daemon crashed or was updated), a new
// client is opened and the call made once more.
//
// Errors of the service are logged (category "Keychain"), never the secret.
//
// The members live in LibsecretStore.cpp (the reads, the prompting switch, the watch),
// LibsecretStoreChanges.cpp (store, clear), LibsecretStoreUnlock.cpp and
// LibsecretStoreItemClient.cpp (the client for items and its reopening); the helpers they share
// are in the namespace libsecretstore (the headers Libsecret*.h beside this one).
//
// Thread-safety: every member may be called from any thread. store, lookup, clear and loadAll
// block until the service answers or a step's bound passes; libsecret runs them on a private main
// context, so the caller's main loop does not run meanwhile. No lock is held while the service is
// asked, so setPromptingAllowed and isPromptingAllowed never wait. unlockDefaultCollection asks
// the lock state on the blocking pool and completes the unlock through the caller's
// thread-default main context (the main loop for our tasks), which must run; the store must
// outlive the awaiting of it. `beforeBlocking`, when given, is called on the calling thread
// before each blocking step (the unlock's lock state included), with the name of the call; tests
// use it to fail on a blocking call made on the main thread. It must be safe to call from any
// thread.
class LibsecretStore final : public SecretStore {
 public:
  static constexpr const char* schemaName = "com.pelk.desktop";
  static constexpr std::chrono::milliseconds defaultCallBound{5000};
  // How far the bound of a step grows while the service keeps not answering.
  static constexpr std::chrono::milliseconds maxCallBound{60000};
  // The schema of the client's items: a "service" and an "account" attribute, both text.
  static const SecretSchema* schema();

  using BlockingCheck = std::function<void(const char* call)>;

  // Talks to the Secret Service on the session bus (libsecret knows no other).
  explicit LibsecretStore(std::chrono::milliseconds callBound = defaultCallBound, BlockingCheck beforeBlocking = {});
  ~LibsecretStore() override;
  LibsecretStore(const LibsecretStore&) = delete;
  LibsecretStore& operator=(const LibsecretStore&) = delete;

  Status store(std::string_view service, std::string_view account, std::string_view secret) override;
  std::optional<std::string> lookup(std::string_view service, std::string_view account) override;
  Status clear(std::string_view service, std::string_view account) override;
  Items loadAll(std::string_view service) override;

  core::awaitable<UnlockOutcome> unlockDefaultCollection(std::string service, UnlockPurpose purpose) override;
  std::unique_ptr<Watch> watchService(std::function<void()> appeared) override;
  void setPromptingAllowed(bool allowed) override;
  bool isPromptingAllowed() const override;
  void withdrawQuestions() override;

 private:
  // What an unlock has to ask of the service: nothing, to unlock the default collection, to
  // unlock the service's items the service hands out locked in it, or (for a save) to make a
  // default collection where there is none; or the service did not say.
  enum class UnlockNeed { nothing, collectionLocked, itemsLocked, collectionMissing, unknown, noAnswer };
  // The client for items, with the unique bus name of the service process it was opened with.
  struct ItemClient {
    core::GObjectRef<SecretService> client;
    std::string owner;
    SecretService* get() const noexcept { return client.get(); }
    explicit operator bool() const noexcept { return static_cast<bool>(client); }
  };

  // The steps of a call (named `call` for beforeBlocking), bounded by the current step bound.
  BoundedSteps callSteps(const char* call) const;
  // Runs `attempt(SecretService*)`, true when the call is over, false when it failed (with
  // `error` set, or without an error when it could not tell what it found). A call that failed
  // because the service was replaced is made once more with a new client; `retrying`, when
  // given, is called first, to forget what the attempt learnt of the replaced service: the
  // outcome is the new attempt's alone, also when it fails before it finds out anything.
  bool withItemClient(BoundedSteps& steps, core::GErrorOwner& error, const std::function<bool(SecretService*)>& attempt,
                      const std::function<void()>& retrying = {});
  // The client for items, opened on first use (a blocking step); empty with `error` set when the
  // service cannot be reached or did not answer. Kept until a call finds that the service it was
  // opened with was replaced.
  ItemClient itemClient(BoundedSteps& steps, core::GErrorOwner& error);
  // Whether the service `client` was opened with was replaced since: the service said that the
  // session is gone, or the name has another owner now (asked as a step).
  bool serviceReplaced(const ItemClient& client, BoundedSteps& steps, const core::GErrorOwner& error);
  // What unlocking the default collection for `service` has to ask, found out within the bound
  // (blocking).
  UnlockNeed unlockNeed(const std::string& service);

  // Lets the bound grow after a call that got no answer, and go back after one that did.
  void noteAnswered(bool answered) noexcept;
  // The changes (`call` "store" or "clear", of the item of a service and account) whose question
  // the user declined in this run: they are not asked again until forgetDeclined() (a sign-in's
  // unlock). `epoch` is set for noteDeclined: a question declined after a forgetDeclined that
  // came while it was open was the earlier session's, and is not kept.
  bool wasDeclined(const char* call, const std::string& service, const std::string& account, unsigned& epoch);
  void noteDeclined(const char* call, const std::string& service, const std::string& account, unsigned epoch);
  void forgetDeclined();

  const core::Logger log_;
  const std::chrono::milliseconds callBound_;
  const BlockingCheck beforeBlocking_;
  std::atomic<std::chrono::milliseconds::rep> stepBound_;
  std::atomic<bool> promptingAllowed_{true};
  // Guards the item client, and is never held while the service is asked.
  std::mutex mutex_;
  core::GObjectRef<SecretService> items_;
  // The unique bus name of the service process `items_` was opened with.
  std::string itemsOwner_;
  // Without `items_`: the unique bus name of the process that owned the service's name when the
  // last attempt to open a client failed.
  std::string refusingOwner_;
  // See wasDeclined.
  std::set<std::string, std::less<>> declined_;
  unsigned declinedEpoch_ = 0;  // counts forgetDeclined calls
  // Cancelled by withdrawQuestions, never reset: what the questions of changes are performed with.
  const core::GObjectRef<GCancellable> questions_;
};

}  // namespace pelk::desktop
