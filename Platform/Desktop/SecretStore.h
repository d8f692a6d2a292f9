#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Platform/Core/Asio.h"

namespace pelk::desktop {

// A store of secrets, one UTF-8 text per (service, account) pair, kept by a per-user secret
// service. The application's implementation is LibsecretStore; unit tests use an in-memory one.
//
// store, lookup, clear and loadAll are synchronous: they block the calling thread until the
// store has answered or the implementation's bound on the call has passed (then they report
// noAnswer), so they belong on a thread that may wait, never the main thread.
// unlockDefaultCollection and watchService are asynchronous and never block the caller. Implementations must be
// safe to call from any thread.
class SecretStore {
 public:
  // The outcome of a change. `code` is the store's own error code when kind is failure (for
  // libsecret, the GError code), 0 otherwise. noAnswer: the store did not answer within the
  // call's bound (a wedged or very busy service); the change may still be applied later.
  struct Status {
    enum class Kind { success, notFound, failure, noAnswer };
    Kind kind = Kind::success;
    int code = 0;

    static Status success() { return {Kind::success, 0}; }
    static Status notFound() { return {Kind::notFound, 0}; }
    static Status failure(int code) { return {Kind::failure, code}; }
    static Status noAnswer() { return {Kind::noAnswer, 0}; }
    bool ok() const noexcept { return kind == Kind::success; }
    friend bool operator==(const Status&, const Status&) = default;
  };

  // Every item of one service, by account, as loadAll found them. locked: the collection the
  // items live in is locked, or the store hands out the service's items in it locked, so they
  // cannot be read without asking the user. failure: the store
  // answered with an error (`code`, `message`), or cannot be reached. noAnswer: as for Status.
  struct Items {
    enum class Kind { loaded, locked, failure, noAnswer };
    Kind kind = Kind::loaded;
    std::map<std::string, std::string, std::less<>> values;  // loaded only
    int code = 0;
    std::string message;

    static Items loaded(std::map<std::string, std::string, std::less<>> values) {
      return {Kind::loaded, std::move(values), 0, {}};
    }
    static Items locked() { return {Kind::locked, {}, 0, {}}; }
    static Items failure(int code, std::string message) { return {Kind::failure, {}, code, std::move(message)}; }
    static Items noAnswer() { return {Kind::noAnswer, {}, 0, {}}; }
    friend bool operator==(const Items&, const Items&) = default;
  };

  // How an unlock ended. `message` is the store's own message when kind is failed, "" otherwise.
  struct UnlockOutcome {
    enum class Kind { unlocked, dismissed, failed, noAnswer };
    Kind kind = Kind::unlocked;
    std::string message;

    static UnlockOutcome unlocked() { return {Kind::unlocked, {}}; }
    // The user declined, or the store had no way to ask.
    static UnlockOutcome dismissed() { return {Kind::dismissed, {}}; }
    static UnlockOutcome failed(std::string message) { return {Kind::failed, std::move(message)}; }
    // The store did not answer a step before the question, within the bound of a call.
    static UnlockOutcome noAnswer() { return {Kind::noAnswer, {}}; }
    friend bool operator==(const UnlockOutcome&, const UnlockOutcome&) = default;
  };

  // Why an unlock is asked. read: the stored session is about to be read. save: a session is
  // about to be kept (a sign-in, an import of the command-line tool's tokens), so a store that has
  // no collection for new items yet is asked to make one.
  enum class UnlockPurpose { read, save };

  // A watch of the store's presence; destroying it ends the watch (on the main thread).
  class Watch {
   public:
    virtual ~Watch() = default;
  };

  virtual ~SecretStore() = default;

  // Adds an item or replaces the item of the same service and account. Success only when the
  // store kept it.
  virtual Status store(std::string_view service, std::string_view account, std::string_view secret) = 0;

  // The stored bytes of the item, or nothing when there is none or it cannot be read (the
  // store locked, access denied, the service unreachable or not answering).
  virtual std::optional<std::string> lookup(std::string_view service, std::string_view account) = 0;

  // Removes every item of the service and account: success when something was removed, notFound
  // when there was nothing to remove.
  virtual Status clear(std::string_view service, std::string_view account) = 0;

  // Every item of the service, never asking the user: locked when the collection that new items
  // go to is locked, or holds an item of the service that the store hands out locked. A locked
  // item elsewhere (in another collection) is left out, as a lookup finds no locked item.
  virtual Items loadAll(std::string_view service) = 0;

  // Unlocks the collection that new items go to, asking the user when it is locked (whatever the
  // prompting switch says: this is the one call meant to ask), and then the items of `service` in
  // it that the store hands out locked to this client (a provider that asks its user to allow each
  // client). For `save`, a store whose collection for new items does not exist is first asked to
  // make it, which it does by asking the user (a new keyring's password). Unlocked also when
  // nothing was locked. Everything before the user is asked (finding out whether anything is
  // locked, reaching the collection) is bounded like the synchronous calls (noAnswer past the
  // bound, however the cut-off step ended); once the user is asked there is no time-out: a
  // question waits for the user's answer, also when the awaiting task is cancelled. A question
  // whose service leaves the bus (the provider exits or is replaced) ends as noAnswer. A store
  // without a lock is always unlocked. An unlock for `save` also lets the changes whose questions
  // the user declined earlier in this run ask them again.
  virtual core::awaitable<UnlockOutcome> unlockDefaultCollection(std::string service,
                                                                 UnlockPurpose purpose) = 0;

  // Calls `appeared` on the main thread each time a provider takes the store's place (a Secret
  // Service that starts after the client, or a new one after a crash), for as long as the
  // returned watch lives. One already on the bus when the watch starts counts, unless it is the
  // very process the store has been talking to (whose answers the caller has had). Never blocks;
  // a store that is always there never calls.
  virtual std::unique_ptr<Watch> watchService(std::function<void()> appeared) = 0;

  // While prompting is off, store, lookup and clear never make the store ask the user: a locked
  // item reads as absent, and a change that would need an unlock fails. A prompt the store asks
  // for a change into an unlocked collection is no unlock, and is still answered (a provider may
  // ask one for every change, showing nothing). On at first. A store
  // that never asks ignores the switch. Never blocks.
  virtual void setPromptingAllowed(bool allowed) = 0;
  virtual bool isPromptingAllowed() const = 0;

  // From now on, for the rest of the process, every question a change puts to the user is taken
  // back: the one open now (the change under way then fails) and any later one, at once. A
  // question a change puts on the screen is otherwise waited for however long it stays open; this
  // is for quitting, once the wait for the changes has had its bound. Never blocks, from any
  // thread. A store that never asks has nothing to take back. The change whose question was open
  // ends once the store has answered the withdrawal, or questionWithdrawalWait after it at most
  // (then it goes on to its end at once): what a quit waits for, with a margin, before the
  // process goes. A change the store made all the same (its user said yes as the question was
  // taken back) is reported as made.
  virtual void withdrawQuestions() {}
  static constexpr std::chrono::milliseconds questionWithdrawalWait{1000};
};

}  // namespace pelk::desktop
