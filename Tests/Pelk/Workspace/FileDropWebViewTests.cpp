// File drops over a real WebKitGTK view showing pages of the fake web application: the drop's
// question to the page, and the drop target on the view's container delivering both messages
// (display needed: run in the headless wrapper).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtkmm/overlay.h>
#include <gtkmm/window.h>
#include <webkit/webkit.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <filesystem>
#include <fstream>

#include "Pelk/Workspace/BridgeManager.h"
#include "Pelk/Workspace/FileDropOverlayView.h"
#include "Pelk/Workspace/WebKitBridgeWebView.h"
#include "Pelk/Workspace/FileDropScripts.h"
#include "Pelk/Workspace/WebKitFileDropPage.h"
#include "Platform/Core/Task.h"
#include "Platform/Core/TaskContinuation.h"
#include "Tests/Fakes/FakeService.h"
#include "Tests/Pelk/TestServices.h"
#include "Tests/Support/Desktop/FinishedLoadCounter.h"
#include "Tests/Support/Desktop/GtkTest.h"
#include "Tests/Support/Desktop/ReceivedByPage.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Support/TemporaryHome.h"
#include "Platform/Desktop/NewWebView.h"

namespace pelk {
namespace {

using core::awaitable;

class FileDropInWebView : public test::GtkTest {
 protected:
  void SetUp() override {
    GtkTest::SetUp();
    services_.useLocalBackend(service_.port());
    test::runMain([&]() -> awaitable<void> {
      bridge_ = services_.makeBridge();
      co_return;
    });
    session_ = webkit_network_session_new_ephemeral();
    view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(desktop::newWebView("network-session", session_)));
    window_ = std::make_unique<Gtk::Window>();
    window_->set_default_size(800, 600);
    overlay_ = Gtk::make_managed<Gtk::Overlay>();
    overlay_->set_child(*Glib::wrap(GTK_WIDGET(view_)));
    window_->set_child(*overlay_);
    window_->present();
    ASSERT_TRUE(test::iterateMainUntil([&] { return gtk_widget_get_width(GTK_WIDGET(view_)) >= 700; }));
    load("/file-drop-folders");
  }

  void load(const std::string& path) {
    test::FinishedLoadCounter loads(view_);
    const std::string address = service_.webAppURL() + path;
    webkit_web_view_load_uri(view_, address.c_str());
    ASSERT_TRUE(loads.waitForMoreThan(0)) << "the page did not load";
  }

  void TearDown() override {
    overlay_->unset_child();
    window_.reset();
    g_clear_object(&view_);
    g_object_unref(session_);
    GtkTest::TearDown();
  }

  FileDropPage::HitTestResult ask(WebKitFileDropPage& page, FileDropScripts::Point point) {
    return test::runMain([&]() -> awaitable<FileDropPage::HitTestResult> {
      const std::string script = FileDropScripts::hitTestScript(point);
      auto start = [&page, &script](core::TaskContinuation<FileDropPage::HitTestResult> continuation) {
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
  Gtk::Overlay* overlay_ = nullptr;
};

TEST_F(FileDropInWebView, PageNamesTheNearestMarkedFolderAtOrAboveThePoint) {
  WebKitFileDropPage page(bridge_, view_);
  ASSERT_TRUE(page.isPresent());
  struct Case {
    FileDropScripts::Point point;
    std::optional<std::string> folder;
  };
  const Case cases[] = {
      {{50.0, 50.0}, "docs"},          // on the folder itself
      {{300.0, 150.5}, "docs/drafts"},  // on a paragraph inside the inner folder
      {{50.0, 300.0}, std::nullopt},    // a folder whose value is empty
      {{550.0, 50.0}, std::nullopt},    // an element with no folder
      {{700.0, 500.0}, std::nullopt},   // the page's body
  };
  for (const auto& c : cases) {
    const auto answer = ask(page, c.point);
    ASSERT_TRUE(std::holds_alternative<std::optional<std::string>>(answer)) << c.point.x << "," << c.point.y;
    EXPECT_EQ(std::get<std::optional<std::string>>(answer), c.folder) << c.point.x << "," << c.point.y;
  }
}

TEST_F(FileDropInWebView, ViewGoneMeansNoPageAndTheQueryFails) {
  WebKitFileDropPage page(bridge_, view_);
  overlay_->unset_child();
  g_clear_object(&view_);
  // GTK lets go of a removed widget's last references on its own turns.
  EXPECT_TRUE(test::iterateMainUntil([&] { return !page.isPresent(); }, std::chrono::seconds(10)));
  EXPECT_TRUE(std::holds_alternative<FileDropPage::EvaluationError>(ask(page, {1.0, 1.0})));
}

TEST_F(FileDropInWebView, DropTargetOnTheContainerTellsThePageAndHandsItTheFiles) {
  load("/bridge-recorder");
  auto adapter = std::make_shared<WebKitBridgeWebView>(view_, service_.webAppURL(), std::make_shared<test::ManualClock>());
  bridge_->setWebView(adapter);
  FileDropOverlayView overlay(bridge_, view_, *overlay_);
  const auto& target = overlay.dropTarget();
  ASSERT_EQ(target->get_widget(), overlay_);
  // Ahead of the web view, which would otherwise take the files itself.
  EXPECT_EQ(target->get_propagation_phase(), Gtk::PropagationPhase::CAPTURE);

  const auto file = home_.root() / "a.txt";
  std::ofstream(file) << "abc";
  std::filesystem::create_directory(home_.root() / "folder");
  GFile* files[] = {g_file_new_for_path(file.c_str()), g_file_new_for_path((home_.root() / "folder").c_str())};
  GdkFileList* list = gdk_file_list_new_from_array(files, 2);
  GValue value = G_VALUE_INIT;
  g_value_init(&value, GDK_TYPE_FILE_LIST);
  g_value_take_boxed(&value, list);

  GdkDragAction action = GdkDragAction(0);
  g_signal_emit_by_name(target->gobj(), "enter", 10.0, 20.0, &action);
  EXPECT_EQ(action, GDK_ACTION_COPY);
  gboolean taken = FALSE;
  g_signal_emit_by_name(target->gobj(), "drop", &value, 50.0, 50.0, &taken);
  EXPECT_TRUE(taken);
  g_signal_emit_by_name(target->gobj(), "leave");  // GTK's own, after the drop
  g_value_unset(&value);
  for (GFile* each : files) g_object_unref(each);

  nlohmann::json received;
  ASSERT_TRUE(test::iterateMainUntil([&] {
    received = test::receivedByPage(view_);
    return received.is_array() && received.size() >= 3;
  })) << received.dump();
  EXPECT_EQ(received, (nlohmann::json{
                          {{"type", "nativeDragStateChanged"}, {"payload", {{"isDragging", true}}}},
                          {{"type", "nativeDragStateChanged"}, {"payload", {{"isDragging", false}}}},
                          {{"type", "filesDropped"},
                           {"payload", {{"files", {{{"name", "a.txt"}, {"content", "abc"}, {"size", 3}}}}}}},
                      }));
}

// GTK may hold the drop target past the overlay: a drag under way as the workspace goes ends with
// a leave, and may still enter or drop. The target then answers nothing and the page hears nothing.
TEST_F(FileDropInWebView, ADropTargetHeldPastItsOverlayReachesNothing) {
  load("/bridge-recorder");
  auto adapter = std::make_shared<WebKitBridgeWebView>(view_, service_.webAppURL(), std::make_shared<test::ManualClock>());
  bridge_->setWebView(adapter);
  Glib::RefPtr<Gtk::DropTarget> target;
  {
    FileDropOverlayView overlay(bridge_, view_, *overlay_);
    target = overlay.dropTarget();
  }
  const auto file = home_.root() / "a.txt";
  std::ofstream(file) << "abc";
  GFile* files[] = {g_file_new_for_path(file.c_str())};
  GValue value = G_VALUE_INIT;
  g_value_init(&value, GDK_TYPE_FILE_LIST);
  g_value_take_boxed(&value, gdk_file_list_new_from_array(files, 1));

  GdkDragAction action = GdkDragAction(0);
  g_signal_emit_by_name(target->gobj(), "enter", 10.0, 20.0, &action);
  EXPECT_EQ(action, GdkDragAction(0));
  g_signal_emit_by_name(target->gobj(), "leave");
  gboolean taken = FALSE;
  g_signal_emit_by_name(target->gobj(), "drop", &value, 50.0, 50.0, &taken);
  EXPECT_FALSE(taken);
  g_value_unset(&value);
  g_object_unref(files[0]);

  // Anything sent would have reached the page by the time a script of the test's own has run.
  test::drainMain();
  EXPECT_EQ(test::receivedByPage(view_), nlohmann::json::array());
}

}  // namespace
}  // namespace pelk
