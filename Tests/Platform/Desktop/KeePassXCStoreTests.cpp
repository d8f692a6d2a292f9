// LibsecretStore, with prompting off as the application uses it, against KeePassXC as the only
// Secret Service on the bus. KeePassXC takes the Secret Service's name from the wrapper's
// gnome-keyring, so these run only on a bus of their own (PELK_OWN_KEYRING=1, see CMakeLists.txt),
// and skip themselves anywhere else or where KeePassXC is not installed.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Platform/Desktop/LibsecretStore.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Support/Services/KeePassXCProcess.h"

namespace pelk::test {
namespace {

using desktop::LibsecretStore;
using desktop::SecretStore;
using Outcome = SecretStore::UnlockOutcome;
using Dialog = KeePassXCProcess::Dialog;

constexpr const char* service = "com.pelk.desktop";
constexpr const char* account = "session";

std::string describe(const SecretStore::Items& items) {
  switch (items.kind) {
    case SecretStore::Items::Kind::loaded: return "loaded";
    case SecretStore::Items::Kind::locked: return "locked";
    case SecretStore::Items::Kind::failure: return "failure: " + items.message;
    case SecretStore::Items::Kind::noAnswer: return "noAnswer";
  }
  return "?";
}
std::string describe(const Outcome& outcome) {
  switch (outcome.kind) {
    case Outcome::Kind::unlocked: return "unlocked";
    case Outcome::Kind::dismissed: return "dismissed";
    case Outcome::Kind::failed: return "failed: " + outcome.message;
    case Outcome::Kind::noAnswer: return "noAnswer";
  }
  return "?";
}
std::string describe(const SecretStore::Status& status) {
  switch (status.kind) {
    case SecretStore::Status::Kind::success: return "success";
    case SecretStore::Status::Kind::notFound: return "notFound";
    case SecretStore::Status::Kind::failure: return "failure";
    case SecretStore::Status::Kind::noAnswer: return "noAnswer";
  }
  return "?";
}

using Secrets = KeePassXCProcess::Secrets;

// A case of a dialog KeePassXC shows: answered yes (allowed, the password typed) or no.
struct Answer {
  const char* name;
  bool yes;
};

class KeePassXCStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("PELK_OWN_KEYRING")) GTEST_SKIP() << "needs a bus of its own (ctest runs it in one)";
    if (!KeePassXCProcess::installed()) GTEST_SKIP() << "KeePassXC or xdotool is not installed";
    store_.setPromptingAllowed(false);
  }

  void start(const KeePassXCProcess::Options& options) { keepassxc_.emplace(options); }

  // The unlock a stored-session check makes, on the main executor; the dialog it shows is
  // answered by `answer` once it is on the screen.
  template <class Answer>
  Outcome unlockAnswering(Dialog dialog, Answer answer) {
    auto unlocking = core::spawn(core::mainExecutor(), [this]() -> core::awaitable<Outcome> {
      co_return co_await store_.unlockDefaultCollection(service, SecretStore::UnlockPurpose::read);
    });
    if (!keepassxc_->waitForDialog(dialog, [&] { return unlocking.isFinished(); })) {
      ADD_FAILURE() << "KeePassXC showed no dialog; its output: " << keepassxc_->output();
    } else {
      answer();
    }
    return runMain([&]() -> core::awaitable<Outcome> { co_return co_await unlocking.value(); });
  }

  // What an answered dialog leaves: answered yes, the unlock succeeded and the item reads; no, the
  // unlock was dismissed and the items still read as locked.
  void expectAnswered(bool yes, const Outcome& outcome) {
    EXPECT_EQ(describe(outcome), yes ? "unlocked" : "dismissed");
    const SecretStore::Items items = store_.loadAll(service);
    EXPECT_EQ(describe(items), yes ? "loaded" : "locked");
    if (yes) {
      EXPECT_EQ(items.values, (std::map<std::string, std::string, std::less<>>{{account, "kept"}}));
    }
  }

  // Makes `change` on a thread of its own, as the keychain's thread does, while `user` acts as the
  // user on this thread, told by its argument whether the change has returned; then what the
  // change returned. Whatever happens to `user` (an answer that could not be given throws), the
  // change does not outlive this: one still waiting for its question 30 s after the user is done
  // (a hang guard) is ended by ending KeePassXC, as a question ends once its service's name leaves
  // the bus, and the test fails with an exception, as it cannot go on without KeePassXC.
  std::string changeOnThread(const std::function<SecretStore::Status()>& change,
                             const std::function<void(const std::atomic<bool>& done)>& user) {
    std::atomic<bool> done{false};
    std::string status;
    std::thread changing([&] {
      status = describe(change());
      done = true;
      g_main_context_wakeup(g_main_context_default());
    });
    std::exception_ptr failed;
    try {
      user(done);
    } catch (...) {
      failed = std::current_exception();
    }
    const bool returned = iterateMainUntil([&] { return done.load(); }, std::chrono::seconds(30));
    if (!returned) keepassxc_.reset();
    changing.join();
    if (failed) std::rethrow_exception(failed);
    if (!returned) throw std::runtime_error("the change did not return once its question was answered");
    return status;
  }

  // What the database file holds of the service once it holds `expected` and KeePassXC's save is
  // over (or after a while). A test makes its next change only after this: KeePassXC leaves out
  // of its file for good a change made under a dialog that opened while it was saving.
  Secrets savedSecrets(const Secrets& expected) const {
    return keepassxc_->storedSecrets(service, [&](const Secrets& secrets) { return secrets == expected; });
  }

  // The accounts of `secrets`, as listedAccounts() gives them.
  static std::set<std::string> accountsOf(const Secrets& secrets) {
    std::set<std::string> accounts;
    for (const auto& [account, secret] : secrets) accounts.insert(account);
    return accounts;
  }

  LibsecretStore store_;
  std::optional<KeePassXCProcess> keepassxc_;
};

// KeePassXC answers every item creation with a prompt; what the store reports as saved is in the
// database, for a fresh client and in the file, and so is a replacement and a removal.
TEST_F(KeePassXCStoreTest, WhatTheStoreSavesIsKept) {
  start({});
  ASSERT_EQ(describe(store_.store(service, account, "first")), "success");
  EXPECT_EQ(LibsecretStore().lookup(service, account), "first");
  EXPECT_EQ(savedSecrets({{account, "first"}}), (Secrets{{account, "first"}}));

  ASSERT_EQ(describe(store_.store(service, account, "second")), "success");
  EXPECT_EQ(LibsecretStore().lookup(service, account), "second");
  EXPECT_EQ(savedSecrets({{account, "second"}}), (Secrets{{account, "second"}}));

  ASSERT_EQ(describe(store_.clear(service, account)), "success");
  EXPECT_EQ(LibsecretStore().lookup(service, account), std::nullopt);
  EXPECT_TRUE(savedSecrets({}).empty());
  EXPECT_FALSE(keepassxc_->isShowing(Dialog::accessRequest));
}

// The session of an earlier run (an item that no client of this KeePassXC made) replaced by a
// save, as a start's token refresh does: KeePassXC asks for access to the item the creation
// replaces, with "confirm access" off too, where a replacement of the client's own item shows
// nothing. A background save must keep the token without that question.
TEST_F(KeePassXCStoreTest, ASaveOverAnItemOfAnEarlierRunIsKeptWithoutAQuestion) {
  start({.items = {{service, account, "earlier"}}});
  bool asked = false;
  const std::string status =
      changeOnThread([&] { return store_.store(service, account, "later"); }, [&](const std::atomic<bool>& saved) {
        asked = keepassxc_->waitForDialog(Dialog::accessRequest, [&] { return saved.load(); });
        // The user turns the question down, so that a save waiting for it returns.
        if (asked) keepassxc_->denyAccess();
      });
  EXPECT_FALSE(asked) << "the save showed KeePassXC's Access Request";
  EXPECT_EQ(status, "success");
  EXPECT_EQ(savedSecrets({{account, "later"}}), (Secrets{{account, "later"}}));
}

// With "confirm access" on, KeePassXC hands a client it has not allowed yet the items as locked
// in an unlocked collection: the load says locked, and the unlock asks through KeePassXC's
// Access Request. Allowed, the items read; denied, the unlock is dismissed and they stay locked.
TEST_F(KeePassXCStoreTest, WithConfirmAccessTheLoadIsLockedAndTheUnlockAsksForAccess) {
  for (const Answer& c : {Answer{"allowed", true}, Answer{"denied", false}}) {
    SCOPED_TRACE(c.name);
    keepassxc_.reset();
    start({.confirmAccess = true, .items = {{service, account, "kept"}}});

    EXPECT_EQ(describe(store_.loadAll(service)), "locked");
    expectAnswered(c.yes, unlockAnswering(Dialog::accessRequest,
                                          [&] { c.yes ? keepassxc_->allowAccess() : keepassxc_->denyAccess(); }));
  }
}

// A locked database: the load says locked without a dialog, a save fails without one, and the
// unlock shows KeePassXC's own unlock dialog. Once the password is typed, the items read; the
// dialog closed instead, the unlock is dismissed and the items stay locked.
TEST_F(KeePassXCStoreTest, ALockedDatabaseIsUnlockedAtItsDialog) {
  for (const Answer& c : {Answer{"password typed", true}, Answer{"closed", false}}) {
    SCOPED_TRACE(c.name);
    keepassxc_.reset();
    start({.unlocked = false, .items = {{service, account, "kept"}}});

    EXPECT_EQ(describe(store_.loadAll(service)), "locked");
    EXPECT_EQ(describe(store_.store(service, "other", "new")), "failure");
    EXPECT_FALSE(keepassxc_->isShowing(Dialog::unlockDatabase));

    expectAnswered(c.yes, unlockAnswering(Dialog::unlockDatabase, [&] {
                     c.yes ? keepassxc_->typePassword() : keepassxc_->closeUnlockDialog();
                   }));
    if (c.yes) {
      EXPECT_EQ(savedSecrets({{account, "kept"}}), (Secrets{{account, "kept"}}));
    }
  }
}

// KeePassXC with its own defaults where its questions come from: "confirm access" on, deletions
// by clients confirmed, a database without a recycle bin. Its questions during a background
// change are waited for, however long they stay open: the store under test has a short step
// bound, which each question is left open well past.
class KeePassXCQuestionTest : public KeePassXCStoreTest {
 protected:
  // Short, but long enough for KeePassXC to answer a step on a loaded machine.
  static constexpr std::chrono::milliseconds stepBound{1000};

  static KeePassXCProcess::Options defaults(std::vector<KeePassXCProcess::Item> items) {
    return {.confirmAccess = true, .confirmDelete = true, .items = std::move(items)};
  }

  // Makes `change` on a thread of its own, as the keychain's thread does. The dialog it shows is
  // left open past the step's bound, then answered with `answer`. What the change returned, or
  // "asked nothing: ..." when it returned without showing the dialog.
  std::string changeAnswering(const std::function<SecretStore::Status()>& change, Dialog dialog,
                              const std::function<void()>& answer) {
    bool asked = false;
    const std::string status = changeOnThread(change, [&](const std::atomic<bool>& done) {
      asked = keepassxc_->waitForDialog(dialog, [&] { return done.load(); });
      if (!asked) return;
      std::this_thread::sleep_for(stepBound * 3);
      EXPECT_FALSE(done) << "the change ended while its question was open";
      EXPECT_TRUE(keepassxc_->isShowing(dialog)) << "the question was taken back";
      answer();
    });
    return asked ? status : "asked nothing: " + status;
  }
};

// A background save (a token refreshed) meets the session of an earlier run, which KeePassXC hands
// this client locked: it asks for access. Allowed, however late, the token is kept. Denied, the
// save fails, and the same save later in this run fails without asking again.
TEST_F(KeePassXCQuestionTest, ASavesAccessRequestIsWaitedForAndADenialIsNotAskedAgain) {
  for (const Answer& c : {Answer{"allowed", true}, Answer{"denied", false}}) {
    SCOPED_TRACE(c.name);
    keepassxc_.reset();
    start(defaults({{service, account, "earlier"}}));
    LibsecretStore store{stepBound};
    store.setPromptingAllowed(false);

    const std::string status = changeAnswering([&] { return store.store(service, account, "later"); },
                                               Dialog::accessRequest,
                                               [&] { c.yes ? keepassxc_->allowAccess() : keepassxc_->denyAccess(); });
    EXPECT_EQ(status, c.yes ? "success" : "failure");
    EXPECT_EQ(savedSecrets({{account, c.yes ? "later" : "earlier"}}),
              (Secrets{{account, c.yes ? "later" : "earlier"}}));
    if (!c.yes) {
      EXPECT_EQ(changeAnswering([&] { return store.store(service, account, "even later"); }, Dialog::accessRequest,
                                [&] { keepassxc_->denyAccess(); }),
                "asked nothing: failure");
      EXPECT_EQ(savedSecrets({{account, "earlier"}}), (Secrets{{account, "earlier"}}));
    }
  }
}

// A sign-out removes the session's items (the client's own, made in this run), and KeePassXC asks
// before it deletes each for good. Answered "Delete", however late, each item is gone, from what
// KeePassXC lists to another client and from its file. Cancelled, each removal fails and the
// items stay, and removing them again in this run asks nothing.
TEST_F(KeePassXCQuestionTest, ASignOutsDeleteConfirmationsAreWaitedFor) {
  const std::vector<std::string> accounts{"token", "refresh", "email"};
  for (const Answer& c : {Answer{"deleted", true}, Answer{"cancelled", false}}) {
    SCOPED_TRACE(c.name);
    keepassxc_.reset();
    start(defaults({}));
    LibsecretStore store{stepBound};
    store.setPromptingAllowed(false);
    Secrets session;
    for (const std::string& key : accounts) {
      ASSERT_EQ(describe(store.store(service, key, key + "-1")), "success");
      session[key] = key + "-1";
      ASSERT_EQ(savedSecrets(session), session);
    }

    Secrets left = session;
    for (const std::string& key : accounts) {
      SCOPED_TRACE(key);
      EXPECT_EQ(changeAnswering([&] { return store.clear(service, key); }, Dialog::deleteEntry,
                                [&] { c.yes ? keepassxc_->confirmDeletion() : keepassxc_->cancelDeletion(); }),
                c.yes ? "success" : "failure");
      if (c.yes) left.erase(key);
      EXPECT_EQ(keepassxc_->listedAccounts(service), accountsOf(left));
      EXPECT_EQ(savedSecrets(left), left);
    }
    if (!c.yes) {
      EXPECT_EQ(changeAnswering([&] { return store.clear(service, accounts.front()); }, Dialog::deleteEntry,
                                [&] { keepassxc_->cancelDeletion(); }),
                "asked nothing: failure");
    }
  }
}

}  // namespace
}  // namespace pelk::test
