// The drop's question to the page, asked of a real WebKitGTK view showing the fake web
// application's folders page (display needed: run in the headless wrapper).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtkmm/window.h>
#include <webkit/webkit.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "Pelk/Workspace/BridgeManager.h"
#include "Pelk/Workspace/FileDropScripts.h"
#include "Pelk/Workspace/WebKitFileDropPage.h"
#include "Platform/Core/Task.h"
#include "Platform/Core/TaskContinuation.h"
#include "Tests/Fakes/FakeService.h"
#include "Tests/Pelk/TestServices.h"
#include "Tests/Support/Desktop/GtkTest.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Support/TemporaryHome.h"

namespace pelk {
namespace {

using core::awaitable;

// Each test gets a bridge made on the main actor and a real WebKit view in an ephemeral network
// session, shown in an 800 by 600 window and loaded with the fake service's folders page before
// the test runs.
class FileDropHitTest : public test::GtkTest {
 protected:
  void SetUp() override {
    GtkTest::SetUp();
    test::runMain([&]() -> awaitable<void> {
      bridge_ = services_.makeBridge();
      co_return;
    });
    session_ = webkit_network_session_new_ephemeral();
    // g_object_ref_sink takes the view's floating reference, so the fixture holds a reference of
    // its own until TearDown clears it, apart from the window's.
    view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session_, nullptr)));
    window_ = std::make_unique<Gtk::Window>();
    window_->set_default_size(800, 600);
    window_->set_child(*Glib::wrap(GTK_WIDGET(view_)));
    window_->present();
    // Loading waits until the window has laid the view out at least 700 pixels wide.
    ASSERT_TRUE(test::iterateMainUntil([&] { return gtk_widget_get_width(GTK_WIDGET(view_)) >= 700; }));

    bool finished = false;
    // The handler sets `finished` through the pointer it is given when WebKit reports
    // WEBKIT_LOAD_FINISHED, and it is disconnected once the load ends, before that local goes out
    // of scope.
    const gulong handler = g_signal_connect(
        view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
          if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
        }),
        &finished);
    const std::string address = service_.webAppURL() + "/file-drop-folders";
    webkit_web_view_load_uri(view_, address.c_str());
    ASSERT_TRUE(test::iterateMainUntil([&] { return finished; })) << "the page did not load";
    g_signal_handler_disconnect(view_, handler);
  }

  void TearDown() override {
    // The view leaves the window before the window is dropped, then the fixture's view reference
    // goes, and the session's reference is released last.
    window_->unset_child();
    window_.reset();
    g_clear_object(&view_);
    g_object_unref(session_);
    GtkTest::TearDown();
  }

  // Runs the hit-test script for `point` on the main actor and returns its result.
  // withContinuation hands a continuation to `start`, and resuming it from evaluateHitTest's
  // callback completes the coroutine that runMain waits on.
  FileDropPage::HitTestResult ask(WebKitFileDropPage& page, FileDropScripts::Point point) {
    return test::runMain([&]() -> awaitable<FileDropPage::HitTestResult> {
      const std::string script = FileDropScripts::hitTestScript(point);
      auto start = [&page, &script](core::TaskContinuation<FileDropPage::HitTestResult> continuation) {
        // After `start` returns, the callback owns the continuation through this shared pointer.
        auto shared = std::make_shared<core::TaskContinuation<FileDropPage::HitTestResult>>(std::move(continuation));
        page.evaluateHitTest(script, [shared](FileDropPage::HitTestResult result) { shared->resume(std::move(result)); });
      };
      co_return co_await core::withContinuation<FileDropPage::HitTestResult>(std::move(start));
    });
  }

  test::TemporaryHome home_;
  test::TestServices services_{home_};
  fakes::FakeService service_;
  std::shared_ptr<BridgeManager> bridge_;
  WebKitNetworkSession* session_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<Gtk::Window> window_;
};

TEST_F(FileDropHitTest, PageNamesTheNearestMarkedFolderAtOrAboveThePoint) {
  WebKitFileDropPage page(bridge_, view_);
  ASSERT_TRUE(page.isPresent());
  struct Case {
    FileDropScripts::Point point;
    std::optional<std::string> folder;
  };
  // Each case pairs a point in page coordinates with the folder expected there, or std::nullopt
  // where no marked folder answers.
  const Case cases[] = {
      {{50.0, 50.0}, "docs"},          // on the folder itself
      {{300.0, 150.5}, "docs/drafts"},  // on a paragraph inside the inner folder
      {{50.0, 300.0}, std::nullopt},    // a folder whose value is empty
      {{550.0, 50.0}, std::nullopt},    // an element with no folder
      {{700.0, 500.0}, std::nullopt},   // the page's body
  };
  for (const auto& c : cases) {
    const auto answer = ask(page, c.point);
    // The answer must be the folder alternative and not an evaluation error before its value is
    // compared.
    ASSERT_TRUE(std::holds_alternative<std::optional<std::string>>(answer)) << c.point.x << "," << c.point.y;
    EXPECT_EQ(std::get<std::optional<std::string>>(answer), c.folder) << c.point.x << "," << c.point.y;
  }
}

TEST_F(FileDropHitTest, ViewGoneMeansNoPageAndTheQueryFails) {
  WebKitFileDropPage page(bridge_, view_);
  // This removes the view from the window and drops the fixture's reference, so only GTK's own
  // references keep it alive.
  window_->unset_child();
  g_clear_object(&view_);
  // GTK lets go of a removed widget's last references on its own turns.
  EXPECT_TRUE(test::iterateMainUntil([&] { return !page.isPresent(); }, std::chrono::seconds(10)));
  // With the view gone, the question comes back as an EvaluationError and not as a folder.
  EXPECT_TRUE(std::holds_alternative<FileDropPage::EvaluationError>(ask(page, {1.0, 1.0})));
}

}  // namespace
}  // namespace pelk
