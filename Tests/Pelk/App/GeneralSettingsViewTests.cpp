// The General pane as a user meets it, on the headless wrapper's display: its widgets over the
// real view model and the fake service, and the persisted appearance choice.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <memory>
#include <optional>
#include <string>

#include "Pelk/App/GeneralSettingsView.h"
#include "Pelk/App/GeneralSettingsViewModel.h"
#include "Platform/Core/SettingsStore.h"
#include "Tests/Fakes/ScriptedReply.h"
#include "Tests/Pelk/App/SettingsTestServices.h"
#include "Tests/Support/Desktop/GtkTest.h"
#include "Tests/Support/Desktop/WidgetSnapshot.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/RunMain.h"

namespace pelk {
namespace {

using fakes::ScriptedReply;

class GeneralSettingsViewTest : public test::GtkTest {
 protected:
  void SetUp() override {
    test::GtkTest::SetUp();
    // The view is created with make_managed, so the window owns it once it is set as the child;
    // view_ stays valid only while the window holds it, which is why the save test sets it to null
    // after unsetting the child.
    view_ = Gtk::make_managed<GeneralSettingsView>(services_.settings(), services_.apiClient);
    window_.set_default_size(540, 480);
    window_.set_child(*view_);
  }
  void TearDown() override {
    // The child is unset and the window hidden before drainMain, so any queued main-loop work runs
    // before the base fixture's TearDown.
    window_.unset_child();
    window_.hide();
    test::drainMain();
    test::GtkTest::TearDown();
  }

  // Counts the GET requests for the account that the fake service has recorded; each showing of
  // the pane should add exactly one.
  std::size_t loads() const { return services_.service.requests("GET", "/api/v1/account").size(); }
  // Shows the pane and waits until the service has seen `expectedLoads` loads and, when a name is
  // given, until that name's reply has reached the field: the reply arrives on a later turn than
  // the request, later still on a loaded machine.
  void showAndLoad(std::size_t expectedLoads, const std::optional<std::string>& loadedName = std::nullopt) {
    // Presenting the window is what starts a load; nothing is requested before this.
    window_.present();
    ASSERT_TRUE(test::iterateMainUntil([&] { return loads() == expectedLoads; }));
    if (loadedName) {
      ASSERT_TRUE(test::iterateMainUntil([&] {
        // Both must match: the view model can hold the reply a turn before the field shows it.
        return view_->viewModel()->originalDisplayName.get() == *loadedName &&
               std::string(view_->displayNameField().get_text()) == *loadedName;
      })) << *loadedName;
    }
    // Drains leftover work so that checks made after this see a settled pane.
    test::drainMain();
  }
  std::optional<std::string> storedMode() const {
    return services_.settings()->get<std::string>(GeneralSettingsView::appearanceModeKey);
  }
  // Reads the segment buttons in order, giving for example {true, false, false} when segment 0 is
  // active.
  std::vector<bool> activeSegments() {
    std::vector<bool> active;
    for (std::size_t i = 0; i < GeneralSettingsView::segments.size(); ++i)
      active.push_back(view_->segmentButton(i).get_active());
    return active;
  }

  test::SettingsTestServices services_;
  Gtk::Window window_;
  GeneralSettingsView* view_ = nullptr;
};

TEST_F(GeneralSettingsViewTest, ChoosingASegmentWritesTheAppearanceAtOnce) {
  // With nothing stored, segment 0 is the active one.
  EXPECT_EQ(activeSegments(), (std::vector<bool>{true, false, false})) << "no setting reads as \"system\"";
  struct Step {
    std::size_t segment;
    const char* stored;
  };
  // Returning to segment 2 after going through 1 and 0 shows that a value chosen earlier is
  // written again when chosen again.
  for (const Step& step : {Step{2, "dark"}, Step{1, "light"}, Step{0, "system"}, Step{2, "dark"}}) {
    view_->segmentButton(step.segment).set_active(true);
    EXPECT_EQ(storedMode(), step.stored) << "written with no other action";
    // Exactly one segment is expected to be active after each choice.
    std::vector<bool> expected(3, false);
    expected[step.segment] = true;
    EXPECT_EQ(activeSegments(), expected);
  }
  EXPECT_EQ(std::string(view_->segmentButton(2).get_label()), "Dark");
}

TEST_F(GeneralSettingsViewTest, ShowsTheStoredAppearanceAndFollowsItsChanges) {
  struct Case {
    const char* stored;
    std::vector<bool> active;
  };
  // "Dark" differs only in case, so stored values are matched case-sensitively; an unrecognised
  // value leaves every segment inactive.
  for (const Case& c : {Case{"light", {false, true, false}},
                        Case{"dark", {false, false, true}},
                        Case{"Dark", {false, false, false}},
                        Case{"system", {true, false, false}}}) {
    services_.settings()->set(GeneralSettingsView::appearanceModeKey, c.stored);
    // Waits rather than checking at once, since the view may follow a store change on a later
    // main-loop turn.
    ASSERT_TRUE(test::iterateMainUntil([&] { return activeSegments() == c.active; })) << c.stored;
    EXPECT_EQ(storedMode(), c.stored) << "showing a value never rewrites it";
  }
  // A view made over a stored value shows it from the start.
  services_.settings()->set(GeneralSettingsView::appearanceModeKey, "light");
  // This second view is never shown or put in a window, so it reads the stored value when it is
  // constructed.
  GeneralSettingsView other(services_.settings(), services_.apiClient);
  EXPECT_TRUE(other.segmentButton(1).get_active());
  EXPECT_FALSE(other.segmentButton(0).get_active());
}

TEST_F(GeneralSettingsViewTest, EveryShowingLoadsTheNameIntoTheField) {
  EXPECT_EQ(loads(), 0u) << "nothing loads before the pane is shown";
  showAndLoad(1, "Ada Lovelace");
  EXPECT_EQ(std::string(view_->displayNameField().get_text()), "Ada Lovelace");
  // Save stays insensitive because the field still equals the loaded name.
  EXPECT_FALSE(view_->saveButton().get_sensitive());
  EXPECT_FALSE(view_->errorLabel().get_visible());

  // Hiding the window and changing the fake's data makes the next showing load a second time
  // (count 2) and bring in the new name.
  window_.hide();
  auto data = services_.service.data();
  data.account["display_name"] = "Grace Hopper";
  services_.service.setData(data);
  showAndLoad(2, "Grace Hopper");
  EXPECT_EQ(std::string(view_->displayNameField().get_text()), "Grace Hopper");
}

TEST_F(GeneralSettingsViewTest, TypingEnablesSaveAndSaveSendsTheFieldReturnDoesNot) {
  showAndLoad(1, "Ada Lovelace");
  view_->displayNameField().set_text("ada lovelace");
  EXPECT_EQ(view_->viewModel()->displayName.get(), "ada lovelace");
  EXPECT_TRUE(view_->saveButton().get_sensitive());

  // Activating the entry is what Return does; drainMain gives any save it might start the chance
  // to send a PATCH before the check.
  view_->displayNameField().activate();  // Return
  test::drainMain();
  EXPECT_TRUE(services_.patchBodies().empty()) << "Return saved";

  view_->saveButton().activate();
  // Waits for the save to finish and for exactly one PATCH body to be recorded.
  ASSERT_TRUE(test::iterateMainUntil([&] { return !view_->viewModel()->isSaving.get() && services_.patchBodies().size() == 1; }));
  test::drainMain();
  EXPECT_EQ(services_.patchBodies()[0], (nlohmann::json{{"display_name", "ada lovelace"}}));
  EXPECT_FALSE(view_->saveButton().get_sensitive());
}

TEST_F(GeneralSettingsViewTest, AFailureShowsItsMessageUnderTheRowAndASuccessfulSaveRemovesIt) {
  services_.signOut();
  // Signed out, no account request reaches the service, so zero loads are expected and the error
  // appears later.
  showAndLoad(0);
  ASSERT_TRUE(test::iterateMainUntil([&] { return view_->errorLabel().get_visible(); }));
  EXPECT_EQ(std::string(view_->errorLabel().get_text()), "User is not authenticated");
  EXPECT_TRUE(view_->errorLabel().has_css_class("error"));
  EXPECT_TRUE(view_->errorLabel().has_css_class("caption"));
  EXPECT_FALSE(view_->saveButton().get_sensitive()) << "both names are still empty";
  test::WidgetSnapshot(window_).save("settings-general-error");

  // After signing back in, a successful save has to clear the earlier error.
  services_.signIn();
  view_->displayNameField().set_text("Grace Hopper");
  view_->saveButton().activate();
  ASSERT_TRUE(test::iterateMainUntil([&] { return !view_->errorLabel().get_visible(); }));
  EXPECT_EQ(std::string(view_->displayNameField().get_text()), "Grace Hopper");
}

TEST_F(GeneralSettingsViewTest, ASaveOutlivesThePaneAndLandsInItsViewModel) {
  showAndLoad(1, "Ada Lovelace");
  // Keeps its own shared_ptr to the view model, so the model outlives the pane below.
  const std::shared_ptr<GeneralSettingsViewModel> viewModel = view_->viewModel();
  view_->displayNameField().set_text("Grace Hopper");
  // Stalls the PATCH reply so the save is still in flight when the pane goes away.
  services_.service.scriptNextReply("PATCH", "/api/v1/account", ScriptedReply::stalled());
  view_->saveButton().activate();
  test::runMain([&]() -> core::awaitable<void> { co_await services_.service.waitForStalled(1); });
  ASSERT_TRUE(viewModel->isSaving.get());

  window_.unset_child();  // the window closed and its pane went
  view_ = nullptr;
  // Lets the pane's removal finish before the stalled reply is released.
  test::settleMainLoop();
  services_.service.releaseStalled();
  // The view model still finishes the save with no pane attached, and records the sent name as the
  // original.
  ASSERT_TRUE(test::iterateMainUntil([&] { return !viewModel->isSaving.get(); }));
  EXPECT_EQ(viewModel->originalDisplayName.get(), "Grace Hopper");
  EXPECT_EQ(viewModel->error.get(), std::nullopt);
  const std::vector<nlohmann::json> sent = {{{"display_name", "Grace Hopper"}}};
  EXPECT_EQ(services_.patchBodies(), sent);
}

}  // namespace
}  // namespace pelk
