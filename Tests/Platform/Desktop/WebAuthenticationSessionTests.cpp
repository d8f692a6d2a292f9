// The browser sign-in session with its "continue in your browser" dialog, on the headless
// wrapper's display: which opened addresses it takes, and how it ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/window.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Desktop/WebAuthenticationSession.h"
#include "Tests/Support/Desktop/GtkTest.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/RunMain.h"

namespace pelk::test {
namespace {

using desktop::WebAuthenticationSession;
using OpenedURL = WebAuthenticationSession::OpenedURL;
using ::testing::Each;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::HasSubstr;

// What one completion reported: the callback address on success, or an error.
struct Outcome {
  std::optional<std::string> url;
  std::optional<WebAuthenticationSession::Error> error;
};

// Every visible sign-in dialog.
std::vector<Gtk::MessageDialog*> visibleDialogs() {
  // Only visible message dialogs with the sign-in title count, so the anchor window and hidden
  // dialogs are left out.
  std::vector<Gtk::MessageDialog*> result;
  for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
    auto* dialog = dynamic_cast<Gtk::MessageDialog*>(window);
    if (dialog && dialog->get_visible() && dialog->get_title() == "Sign in to Pelk") result.push_back(dialog);
  }
  return result;
}

class WebAuthenticationSessionTest : public GtkTest {
 protected:
  void SetUp() override {
    GtkTest::SetUp();
    ::setenv("PELK_URL_LAUNCHER", "true", 1);  // a browser that opens and does nothing
  }
  void TearDown() override {
    // Pending main-loop work is run before the launcher variable is removed, so it still sees the
    // same launcher.
    drainMain();
    ::unsetenv("PELK_URL_LAUNCHER");
    GtkTest::TearDown();
  }

  // A started session whose outcomes land in `outcomes`.
  std::shared_ptr<WebAuthenticationSession> start(std::vector<Outcome>& outcomes,
                                                  const std::string& scheme = "pelk-desktop") {
    auto session = std::make_shared<WebAuthenticationSession>();
    // The handler holds `outcomes` by reference, so the vector must outlive the session's
    // completion.
    EXPECT_TRUE(session->start("http://127.0.0.1:9/api/v1/desktop-login", scheme,
                               [&outcomes](std::optional<std::string> url, std::optional<WebAuthenticationSession::Error> error) {
                                 outcomes.push_back({std::move(url), std::move(error)});
                               }));
    // Lets the dialog appear before the test looks for it.
    drainMain();
    return session;
  }

  LogCapture logs;
};

TEST_F(WebAuthenticationSessionTest, CancelAndClosingEndTheSessionAsCancelledByTheUser) {
  // The first run presses Cancel and the second closes the window; both must end the same way.
  for (const bool closeWindow : {false, true}) {
    std::vector<Outcome> outcomes;
    auto session = start(outcomes);
    ASSERT_EQ(visibleDialogs().size(), 1u);
    Gtk::MessageDialog* dialog = visibleDialogs()[0];
    // The dialog is not modal, so other windows stay usable while it is open.
    EXPECT_FALSE(dialog->get_modal());
    if (closeWindow) {
      dialog->close();
    } else {
      dialog->get_widget_for_response(Gtk::ResponseType::CANCEL)->activate();
    }
    // A pressed button answers after its short press animation.
    ASSERT_TRUE(iterateMainUntil([&] { return !outcomes.empty(); }));

    ASSERT_EQ(outcomes.size(), 1u) << closeWindow;
    EXPECT_EQ(outcomes[0].url, std::nullopt);
    ASSERT_TRUE(outcomes[0].error.has_value());
    EXPECT_EQ(outcomes[0].error->code, WebAuthenticationSession::canceledLogin);
    EXPECT_FALSE(session->isPending());
    EXPECT_THAT(visibleDialogs(), IsEmpty());
    // Once the session has ended, a late callback is not taken and no second outcome is delivered.
    EXPECT_EQ(WebAuthenticationSession::handleOpenedURL("pelk-desktop://cb?token=late"), OpenedURL::noSignInWaiting);
    EXPECT_EQ(outcomes.size(), 1u);
  }
}

TEST_F(WebAuthenticationSessionTest, TakesOneCallbackOfItsSchemeOnly) {
  std::vector<Outcome> outcomes;
  auto session = start(outcomes);
  // A scheme that only starts with "pelk-desktop", a scheme that appears later in the address, and
  // text with no scheme are all rejected, and the session stays pending.
  EXPECT_EQ(WebAuthenticationSession::handleOpenedURL("https://example.org/pelk-desktop"), OpenedURL::notACallback);
  EXPECT_EQ(WebAuthenticationSession::handleOpenedURL("pelk-desktop-evil://cb?token=x"), OpenedURL::notACallback);
  EXPECT_EQ(WebAuthenticationSession::handleOpenedURL("no scheme at all"), OpenedURL::notACallback);
  EXPECT_TRUE(session->isPending());
  EXPECT_EQ(visibleDialogs().size(), 1u);

  // The scheme is matched without regard to case; at 595 the address is passed to the handler
  // exactly as it was opened.
  EXPECT_EQ(WebAuthenticationSession::handleOpenedURL("PELK-DESKTOP://cb?token=secret-1"), OpenedURL::taken);
  // Each session takes only one callback; the second arrives when no sign-in is waiting.
  EXPECT_EQ(WebAuthenticationSession::handleOpenedURL("pelk-desktop://cb?token=secret-2"), OpenedURL::noSignInWaiting);
  // The outcome arrives on the main loop, not inside handleOpenedURL.
  drainMain();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].url, std::optional<std::string>("PELK-DESKTOP://cb?token=secret-1"));
  EXPECT_FALSE(outcomes[0].error.has_value());
  EXPECT_THAT(visibleDialogs(), IsEmpty());
  // The addresses (and the tokens in them) never reach the log.
  EXPECT_THAT(logs.messages("WebAuthenticationSession"), Each(Not(HasSubstr("secret"))));
  EXPECT_THAT(logs.messages("WebAuthenticationSession"), Each(Not(HasSubstr("example.org"))));
}

TEST_F(WebAuthenticationSessionTest, NoCallbackIsTakenWithoutASessionStartedHere) {
  // With no session started, the callback is not taken.
  EXPECT_EQ(WebAuthenticationSession::handleOpenedURL("pelk-desktop://cb?token=secret-0"), OpenedURL::noSignInWaiting);
  // The application reports what it ignored, once per opening.
  EXPECT_THAT(logs.messages("WebAuthenticationSession"), IsEmpty());
}

TEST_F(WebAuthenticationSessionTest, OnlyTheNewestSessionTakesTheCallback) {
  std::vector<Outcome> first;
  std::vector<Outcome> second;
  auto older = start(first);
  auto newer = start(second);
  // Each session shows its own dialog.
  EXPECT_EQ(visibleDialogs().size(), 2u);

  EXPECT_EQ(WebAuthenticationSession::handleOpenedURL("pelk-desktop://cb?token=t"), OpenedURL::taken);
  drainMain();
  EXPECT_EQ(second.size(), 1u);
  EXPECT_TRUE(first.empty());
  // The older session is still pending even though the newer one took the callback.
  EXPECT_TRUE(older->isPending());
  // The older one no longer takes callbacks; it ends when its own dialog is answered.
  EXPECT_EQ(WebAuthenticationSession::handleOpenedURL("pelk-desktop://cb?token=t"), OpenedURL::noSignInWaiting);
  // The dialog still open belongs to the older session.
  ASSERT_EQ(visibleDialogs().size(), 1u);
  visibleDialogs()[0]->get_widget_for_response(Gtk::ResponseType::CANCEL)->activate();
  ASSERT_TRUE(iterateMainUntil([&] { return !first.empty(); }));
  ASSERT_EQ(first.size(), 1u);
  // Answering its own dialog ends the older session as cancelled by the user.
  EXPECT_EQ(first[0].error->code, WebAuthenticationSession::canceledLogin);
}

TEST_F(WebAuthenticationSessionTest, CancelClosesTheDialogWithoutCompleting) {
  std::vector<Outcome> outcomes;
  auto session = start(outcomes);
  // cancel() delivers no outcome at all, unlike the dialog's Cancel button, which reports
  // canceledLogin.
  session->cancel();
  drainMain();
  EXPECT_FALSE(session->isPending());
  EXPECT_THAT(visibleDialogs(), IsEmpty());
  EXPECT_EQ(WebAuthenticationSession::handleOpenedURL("pelk-desktop://cb?token=t"), OpenedURL::noSignInWaiting);
  EXPECT_TRUE(outcomes.empty());
}

TEST_F(WebAuthenticationSessionTest, AStartedSessionKeepsItselfAliveUntilItEnds) {
  std::vector<Outcome> outcomes;
  start(outcomes);  // the handle is dropped at once
  EXPECT_EQ(visibleDialogs().size(), 1u);
  // An address with the right scheme counts as a callback even without a query.
  EXPECT_EQ(WebAuthenticationSession::handleOpenedURL("pelk-desktop://cb"), OpenedURL::taken);
  drainMain();
  EXPECT_EQ(outcomes.size(), 1u);
}

TEST_F(WebAuthenticationSessionTest, BrowserThatCannotStartEndsTheSessionLater) {
  ::setenv("PELK_URL_LAUNCHER", "/nonexistent/browser", 1);
  std::vector<Outcome> outcomes;
  auto session = std::make_shared<WebAuthenticationSession>();
  EXPECT_TRUE(session->start("http://127.0.0.1:9/login", "pelk-desktop",
                             [&](std::optional<std::string> url, std::optional<WebAuthenticationSession::Error> error) {
                               outcomes.push_back({std::move(url), std::move(error)});
                             }));
  EXPECT_TRUE(outcomes.empty());  // never inside start()
  // The launch failure arrives on the main loop as browserLaunchFailed, and no dialog is left
  // open.
  drainMain();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].error->code, WebAuthenticationSession::browserLaunchFailed);
  EXPECT_THAT(visibleDialogs(), IsEmpty());
}

TEST_F(WebAuthenticationSessionTest, StartsOnlyOnceAndOnlyWithAScheme) {
  std::vector<Outcome> outcomes;
  auto noScheme = std::make_shared<WebAuthenticationSession>();
  // An empty callback scheme is refused.
  EXPECT_FALSE(noScheme->start("http://127.0.0.1:9/login", "", [](auto, auto) {}));
  auto session = start(outcomes);
  // A second start on the same session is refused; the cancel afterwards ends the first one, so no
  // dialog outlives the test.
  EXPECT_FALSE(session->start("http://127.0.0.1:9/login", "pelk-desktop", [](auto, auto) {}));
  session->cancel();
}

TEST_F(WebAuthenticationSessionTest, DialogIsShownOverThePresentationAnchor) {
  Gtk::Window anchor;
  anchor.present();
  std::vector<Outcome> outcomes;
  auto session = std::make_shared<WebAuthenticationSession>();
  // The dialog is placed over the window this provider returns, which 685 checks with
  // get_transient_for.
  session->setPresentationContextProvider([&](const WebAuthenticationSession&) { return &anchor; });
  session->start("http://127.0.0.1:9/login", "pelk-desktop", [&](auto url, auto error) {
    outcomes.push_back({std::move(url), std::move(error)});
  });
  drainMain();
  ASSERT_EQ(visibleDialogs().size(), 1u);
  EXPECT_EQ(visibleDialogs()[0]->get_transient_for(), &anchor);
  session->cancel();
  drainMain();
  // The anchor is hidden only after the dialog has closed.
  anchor.hide();
}

}  // namespace
}  // namespace pelk::test
