// The General pane's view model against the fake service on 127.0.0.1: real requests through the
// API client, with the user signed in unless a test signs out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Pelk/App/GeneralSettingsViewModel.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Tests/Fakes/ScriptedReply.h"
#include "Tests/Pelk/App/SettingsTestServices.h"
#include "Tests/Support/Desktop/GtkTest.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/RunMain.h"

namespace pelk {
namespace {

using core::awaitable;
using fakes::ScriptedReply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Optional;

// A GTK test only for its ownership of the main context: the view model is main-actor state.
class GeneralSettingsViewModelTest : public test::GtkTest {
 protected:
  // Runs loadAccount on the main loop and returns only once it has finished, so each test reads
  // the model's state after the whole request.
  void load() {
    test::runMain([&]() -> awaitable<void> { co_await viewModel_->loadAccount(); });
  }
  void save() {
    test::runMain([&]() -> awaitable<void> { co_await viewModel_->saveDisplayName(); });
  }
  // Sets the bound text directly, as the text field would; nothing is sent.
  void type(const std::string& text) { viewModel_->displayName = text; }
  // Scripts a single 500 reply for the next account GET; loads after it get the fake's stored data
  // again.
  void failNextLoad() {
    services_.service.scriptNextReply("GET", "/api/v1/account", ScriptedReply::json(500, R"({"error": "down"})"));
  }

  std::vector<std::string> log() const { return logs_.messages("GeneralSettings"); }

  test::LogCapture logs_;
  test::SettingsTestServices services_;
  // Built from the shared services' API client, which is signed in with "token-1" unless a test
  // signs out.
  std::shared_ptr<GeneralSettingsViewModel> viewModel_ =
      std::make_shared<GeneralSettingsViewModel>(services_.apiClient);
};

TEST_F(GeneralSettingsViewModelTest, LoadFillsBothNamesFromTheAccountAndSaveIsDisabledUntilSomethingIsTyped) {
  // Before the first load both are empty: nothing to save.
  EXPECT_EQ(viewModel_->displayName.get(), "");
  EXPECT_FALSE(viewModel_->canSave());

  struct Case {
    const char* label;
    nlohmann::json account;
    std::string shown;
  };
  // The account with a name, with no "display_name" key, and with a JSON null name; the last two
  // both show as empty.
  const std::vector<Case> cases = {
      {"a name", {{"email", "ada@example.com"}, {"display_name", "Ada Lovelace"}}, "Ada Lovelace"},
      {"no name", {{"email", "ada@example.com"}}, ""},
      {"a null name", {{"email", "ada@example.com"}, {"display_name", nullptr}}, ""},
  };
  // Each pass stores new account data and types before loading, showing that a finished load
  // overwrites both names and leaves nothing to save.
  for (const Case& c : cases) {
    auto data = services_.service.data();
    data.account = c.account;
    services_.service.setData(data);
    type("typed before the load ended");
    load();
    EXPECT_EQ(viewModel_->displayName.get(), c.shown) << c.label << ": the load replaces what was typed";
    EXPECT_EQ(viewModel_->originalDisplayName.get(), c.shown) << c.label;
    EXPECT_FALSE(viewModel_->canSave()) << c.label;
    EXPECT_EQ(viewModel_->error.get(), std::nullopt) << c.label;
  }
  // One GET per load, three in all; the first carries the bearer header from the signed-in
  // session.
  const auto gets = services_.service.requests("GET", "/api/v1/account");
  ASSERT_EQ(gets.size(), cases.size());
  EXPECT_EQ(gets[0].header("Authorization"), "Bearer token-1");
}

TEST_F(GeneralSettingsViewModelTest, SignedOutLoadShowsNotAuthenticatedAndKeepsTheNames) {
  load();
  type("Ada");
  // After signing out, the second load fails before any request is sent. It sets the error but
  // keeps the typed text and the original name from the first load.
  services_.signOut();
  load();
  EXPECT_THAT(viewModel_->error.get(), Optional(std::string("User is not authenticated")));
  EXPECT_EQ(viewModel_->displayName.get(), "Ada");
  EXPECT_EQ(viewModel_->originalDisplayName.get(), "Ada Lovelace");
  ASSERT_EQ(log().size(), 1u);
  EXPECT_THAT(log()[0], HasSubstr("Failed to load account: "));
  EXPECT_EQ(services_.service.requests("GET", "/api/v1/account").size(), 1u) << "nothing is sent without a token";
}

TEST_F(GeneralSettingsViewModelTest, SaveIsEnabledExactlyWhileTheTextDiffersAndNoSaveRuns) {
  load();
  struct Case {
    std::string typed;
    bool enabled;
  };
  // canSave compares byte for byte: a change of case, leading, trailing or doubled spaces, or an
  // empty field all count as different from "Ada Lovelace".
  for (const Case& c : std::vector<Case>{{"Ada Lovelace", false},
                                         {"ada lovelace", true},
                                         {"ADA LOVELACE", true},
                                         {" Ada Lovelace", true},
                                         {"Ada Lovelace ", true},
                                         {"Ada  Lovelace", true},
                                         {"", true}}) {
    type(c.typed);
    EXPECT_EQ(viewModel_->canSave(), c.enabled) << "\"" << c.typed << "\"";
  }
  type("Ada");
  // Set directly to show that a running save disables saving even while the text differs.
  viewModel_->isSaving = true;
  EXPECT_FALSE(viewModel_->canSave()) << "a save runs";
}

TEST_F(GeneralSettingsViewModelTest, SaveSendsTheTextAsTypedAndMakesItTheStoredName) {
  load();
  // The text is sent untrimmed and unescaped beyond JSON, and empty text is accepted. After each
  // save both names are equal, so canSave turns false again.
  const std::vector<std::string> typed = {"ada lovelace", "  Ada Lovelace  ", "", "Ada \"Countess\" Lovelace\n", "Ада"};
  for (const std::string& text : typed) {
    type(text);
    save();
    EXPECT_EQ(viewModel_->originalDisplayName.get(), text);
    EXPECT_EQ(viewModel_->displayName.get(), text);
    EXPECT_FALSE(viewModel_->isSaving.get());
    EXPECT_FALSE(viewModel_->canSave());
    EXPECT_EQ(viewModel_->error.get(), std::nullopt);
  }
  std::vector<nlohmann::json> expected;
  for (const std::string& text : typed) expected.push_back({{"display_name", text}});
  EXPECT_EQ(services_.patchBodies(), expected);
  EXPECT_EQ(services_.service.data().account["display_name"], typed.back());
  EXPECT_EQ(log(), std::vector<std::string>(typed.size(), "Display name saved"));
}

TEST_F(GeneralSettingsViewModelTest, OnlyASuccessfulSaveClearsTheMessage) {
  struct Case {
    const char* label;
    bool thenSave;  // else a second, successful load
    bool cleared;
  };
  for (const Case& c : {Case{"failed load, then a successful save", true, true},
                        Case{"failed load, then a successful load", false, false}}) {
    // A fresh view model clears the previous case's error, but services_ is shared, so the fake's
    // data and recorded requests carry over between cases.
    viewModel_ = std::make_shared<GeneralSettingsViewModel>(services_.apiClient);
    failNextLoad();
    load();
    // A failed load's message is "Server error", the status and the reply body as sent.
    ASSERT_THAT(viewModel_->error.get(), Optional(std::string("Server error 500: {\"error\": \"down\"}"))) << c.label;
    if (c.thenSave) {
      type("Grace Hopper");
      save();
    } else {
      load();
      EXPECT_EQ(viewModel_->displayName.get(), services_.service.data().account["display_name"]) << c.label;
    }
    // Only the save clears the message; a later successful load refills the name but leaves the
    // old error in place.
    EXPECT_EQ(!viewModel_->error.get().has_value(), c.cleared) << c.label;
  }
}

TEST_F(GeneralSettingsViewModelTest, FailedSaveKeepsTheTypedTextAndLeavesSaveEnabledForAnotherTry) {
  load();
  type("Grace Hopper");
  services_.service.scriptNextReply("PATCH", "/api/v1/account", ScriptedReply::json(503, R"({"error": "busy"})"));
  save();
  EXPECT_THAT(viewModel_->error.get(), Optional(std::string("Server error 503: {\"error\": \"busy\"}")));
  EXPECT_EQ(viewModel_->displayName.get(), "Grace Hopper");
  // The original name stays at the last loaded value, so the text still differs and canSave stays
  // true.
  EXPECT_EQ(viewModel_->originalDisplayName.get(), "Ada Lovelace");
  EXPECT_FALSE(viewModel_->isSaving.get());
  EXPECT_TRUE(viewModel_->canSave());
  ASSERT_EQ(log().size(), 1u);
  EXPECT_THAT(log()[0], HasSubstr("Failed to save display name: "));

  // A reply that is no enveloped account record counts as a failure too.
  services_.service.scriptNextReply("PATCH", "/api/v1/account", ScriptedReply::json(200, R"({"ok": true})"));
  // A 200 reply with {"ok": true} is not decoded as an account, so it fails like a server error
  // and leaves the original name unchanged.
  save();
  EXPECT_THAT(viewModel_->error.get(), Optional(HasSubstr("Decoding error")));
  EXPECT_EQ(viewModel_->originalDisplayName.get(), "Ada Lovelace");

  // With no scripted reply left, this save succeeds: it clears the error and stores the typed
  // name.
  save();
  EXPECT_EQ(viewModel_->error.get(), std::nullopt);
  EXPECT_EQ(viewModel_->originalDisplayName.get(), "Grace Hopper");
}

TEST_F(GeneralSettingsViewModelTest, TextThatIsNotUTF8NeverReachesTheServiceAndIsKept) {
  load();
  // Three byte strings that are not valid UTF-8. Each is rejected with notUTF8Message before any
  // request is made, and the typed text is kept for editing.
  for (const std::string& text : {std::string("Ada\xff"), std::string("\xc3"), std::string("Ad\xed\xa0\x80")}) {
    type(text);
    save();
    EXPECT_THAT(viewModel_->error.get(), Optional(std::string(GeneralSettingsViewModel::notUTF8Message)));
    EXPECT_EQ(viewModel_->displayName.get(), text);
    EXPECT_EQ(viewModel_->originalDisplayName.get(), "Ada Lovelace");
    EXPECT_FALSE(viewModel_->isSaving.get());
  }
  EXPECT_THAT(services_.service.requests("PATCH", "/api/v1/account"), IsEmpty());
}

TEST_F(GeneralSettingsViewModelTest, TextTypedWhileASaveRunsCountsAsSaved) {
  load();
  type("Grace");
  // The fake holds the PATCH until it is released, so the save can be observed while it is still
  // running.
  services_.service.scriptNextReply("PATCH", "/api/v1/account", ScriptedReply::stalled());
  bool done = false;
  core::spawn(core::mainExecutor(), [viewModel = viewModel_, &done]() -> awaitable<void> {
    co_await viewModel->saveDisplayName();
    done = true;
  });
  // Returns once the fake holds one request, so isSaving is read in the middle of the save.
  test::runMain([&]() -> awaitable<void> { co_await services_.service.waitForStalled(1); });
  EXPECT_TRUE(viewModel_->isSaving.get());
  EXPECT_FALSE(viewModel_->canSave());
  type("Grace Hopper");
  EXPECT_FALSE(viewModel_->canSave()) << "still saving";
  services_.service.releaseStalled();
  // done is set only by the spawned coroutine after saveDisplayName returns.
  ASSERT_TRUE(test::iterateMainUntil([&] { return done; }));
  // Only "Grace" was sent, yet the original becomes "Grace Hopper": on success the model takes the
  // text current at completion as saved, so canSave stays false.
  const std::vector<nlohmann::json> sent = {{{"display_name", "Grace"}}};
  EXPECT_EQ(services_.patchBodies(), sent);
  EXPECT_EQ(viewModel_->originalDisplayName.get(), "Grace Hopper");
  EXPECT_FALSE(viewModel_->canSave());
}

}  // namespace
}  // namespace pelk
