// The menu bar's two questions on the headless display: the dialog over the panel with its texts
// (names shown as they are, never as markup), and the answer reaching the waiting task.
#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/window.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Pelk/MenuBar/MenuBarConfirmations.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Tests/Support/Desktop/GtkTest.h"
#include "Tests/Support/MainLoopWait.h"

namespace pelk {
namespace {

// Writes the awaited answer into the shared optional, which stays nullopt until the dialog is
// answered; the shared_ptr keeps it alive for as long as the spawned task runs.
core::awaitable<void> askInto(std::function<core::awaitable<bool>()> ask, std::shared_ptr<std::optional<bool>> result) {
  core::awaitable<bool> asking = ask();
  *result = co_await std::move(asking);
}

class MenuBarConfirmationsTest : public test::GtkTest {
 protected:
  // The named panel is shown and the loop settled before each test, so a question asked with it as
  // parent has a visible window to stand over.
  void SetUp() override {
    test::GtkTest::SetUp();
    panel.set_name("menu-bar-panel");
    panel.present();
    test::settleMainLoop();
  }

  void TearDown() override {
    panel.hide();
    test::settleMainLoop();
    test::GtkTest::TearDown();
  }

  // Returns at once; the question runs as its own task on the main executor, so the test can find
  // and answer the dialog it raises.
  std::shared_ptr<std::optional<bool>> ask(std::function<core::awaitable<bool>()> question) {
    auto result = std::make_shared<std::optional<bool>>();
    core::spawn(core::mainExecutor(), [question, result] { return askInto(question, result); });
    return result;
  }

  // The first visible message dialog among the top-level windows, or nullptr when none is shown;
  // the test uses nullptr to see that a dialog has closed.
  static Gtk::MessageDialog* shownDialog() {
    for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
      auto* dialog = dynamic_cast<Gtk::MessageDialog*>(window);
      if (dialog && dialog->get_visible()) return dialog;
    }
    return nullptr;
  }

  // "(none)" when the dialog has no button for that response, so a missing button fails the
  // comparison instead of crashing.
  static std::string buttonLabel(Gtk::MessageDialog& dialog, int response) {
    auto* button = dynamic_cast<Gtk::Button*>(dialog.get_widget_for_response(response));
    return button ? std::string(button->get_label()) : "(none)";
  }

  Gtk::Window panel;
  // The confirmations ask this function for their parent each time and get the panel.
  MenuBarConfirmations confirmations{[this] { return &panel; }};
};

TEST_F(MenuBarConfirmationsTest, EachQuestionShowsItsTextsOverThePanelAndTheAnswerResolvesIt) {
  // accept and cancel answer with the confirmations' own response ids, close closes the window,
  // and dismiss answers with the delete-event response; the last two are both expected to give
  // false.
  enum class Answer { accept, cancel, close, dismiss };
  struct Case {
    const char* name;
    std::function<core::awaitable<bool>()> question;
    std::string message;
    std::string detail;
    std::string accept;
    Answer answer;
    bool expected;
    Gtk::Window* over = nullptr;
  };
  // Asked while the panel is closed: the question stands on its own.
  const MenuBarConfirmations unparented{[]() -> Gtk::Window* { return nullptr; }};
  // The names carry markup characters; the expected texts contain them literally, and markup stays
  // off for both texts.
  const Case cases[] = {
      {"leave, accepted", [this] { return confirmations.confirmLeaveCall("<b>Design</b> & Co"); }, "Leave call?",
       "Navigating to <b>Design</b> & Co will disconnect you from your current call.", "Leave Call", Answer::accept,
       true, &panel},
      {"leave, cancelled", [this] { return confirmations.confirmLeaveCall("Design"); }, "Leave call?",
       "Navigating to Design will disconnect you from your current call.", "Leave Call", Answer::cancel, false, &panel},
      {"unshare, accepted", [this] { return confirmations.confirmUnshare("<i>Q3</i> plan", "Ann <ann@x>"); },
       "Unshare <i>Q3</i> plan?",
       "This removes the share notification for Ann <ann@x>. They will no longer see it in their feed.", "Unshare",
       Answer::accept, true, &panel},
      {"unshare, closed", [this] { return confirmations.confirmUnshare("Plan", "Ann"); }, "Unshare Plan?",
       "This removes the share notification for Ann. They will no longer see it in their feed.", "Unshare",
       Answer::close, false, &panel},
      {"unshare without the panel, dismissed",
       [&unparented] { return unparented.confirmUnshare("<b>Plan</b> & more", "<i>Ada</i>"); },
       "Unshare <b>Plan</b> & more?",
       "This removes the share notification for <i>Ada</i>. They will no longer see it in their feed.", "Unshare",
       Answer::dismiss, false, nullptr},
  };
  for (const Case& c : cases) {
    const auto result = ask(c.question);
    ASSERT_TRUE(test::iterateMainUntil([] { return shownDialog() != nullptr; })) << c.name;
    Gtk::MessageDialog& dialog = *shownDialog();
    EXPECT_EQ(std::string(dialog.property_text().get_value()), c.message) << c.name;
    EXPECT_EQ(std::string(dialog.property_secondary_text().get_value()), c.detail) << c.name;
    EXPECT_FALSE(dialog.property_use_markup().get_value()) << c.name;
    EXPECT_FALSE(dialog.property_secondary_use_markup().get_value()) << c.name;
    EXPECT_EQ(dialog.property_message_type().get_value(), Gtk::MessageType::WARNING) << c.name;
    EXPECT_EQ(buttonLabel(dialog, MenuBarConfirmations::accepted), c.accept) << c.name;
    EXPECT_EQ(buttonLabel(dialog, MenuBarConfirmations::cancelled), "Cancel") << c.name;
    EXPECT_TRUE(dialog.get_modal()) << c.name;
    EXPECT_EQ(dialog.get_transient_for(), c.over) << c.name;
    // Settling first shows the task is still waiting on the dialog rather than resolved by the
    // loop running on.
    test::settleMainLoop();
    EXPECT_EQ(*result, std::nullopt) << c.name << ": the task waits for the answer";
    EXPECT_TRUE(panel.get_visible()) << c.name << ": the panel stays beneath the question";

    switch (c.answer) {
      case Answer::accept:
        dialog.response(MenuBarConfirmations::accepted);
        break;
      case Answer::cancel:
        dialog.response(MenuBarConfirmations::cancelled);
        break;
      case Answer::close:
        dialog.close();
        break;
      case Answer::dismiss:
        dialog.response(GTK_RESPONSE_DELETE_EVENT);
        break;
    }
    // Waits for the answer to travel from the dialog back to the spawned task.
    ASSERT_TRUE(test::iterateMainUntil([&] { return result->has_value(); })) << c.name;
    EXPECT_EQ(**result, c.expected) << c.name;
    test::settleMainLoop();
    // After the answer the dialog is gone, while the panel beneath it is still shown.
    EXPECT_EQ(shownDialog(), nullptr) << c.name;
    EXPECT_TRUE(panel.get_visible()) << c.name;
  }
}

}  // namespace
}  // namespace pelk
