// The coordinator over a real WebKitGTK view in a window, against the fake service on 127.0.0.1,
// with desktop notifications going to a notification server on a private bus (display needed:
// run in the headless wrapper).
#include <boost/asio/ip/tcp.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtkmm/window.h>
#include <webkit/webkit.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "Pelk/Core/AppNotificationName.h"
#include "Pelk/Workspace/BridgeManager.h"
#include "Pelk/Workspace/PageDialogs.h"
#include "Pelk/Workspace/WebKitBridgeWebView.h"
#include "Pelk/Workspace/WebViewCoordinator.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Desktop/DesktopNotifications.h"
#include "Tests/Fakes/FakeNotificationServer.h"
#include "Tests/Fakes/FakeService.h"
#include "Tests/Fakes/PrivateSessionBus.h"
#include "Tests/Pelk/Workspace/CoordinatorHarness.h"
#include "Tests/Pelk/Workspace/LateCookieStoreWebView.h"
#include "Tests/Pelk/TestServices.h"
#include "Tests/Support/Desktop/EvaluateInPage.h"
#include "Tests/Support/Desktop/FinishedLoadCounter.h"
#include "Tests/Support/Desktop/GtkTest.h"
#include "Tests/Support/Desktop/ShownDialogs.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Support/Services/InMemorySecretStore.h"
#include "Tests/Support/TemporaryHome.h"
#include "Platform/Desktop/NewWebView.h"

namespace pelk {
namespace {

using fakes::FakeService;
using fakes::ScriptedReply;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

namespace fs = std::filesystem;

std::string contentsOf(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// An HTTP server on 127.0.0.1 that answers every request with an attachment ("held.bin") of
// 100000 bytes and sends only the first 1000 (enough for WebKit to look at its type): a download
// whose destination is decided and that never finishes on its own.
class HeldAttachmentServer {
 public:
  HeldAttachmentServer() : service_(g_socket_service_new()) {
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    GSocketAddress* bound = nullptr;
    g_socket_listener_add_address(G_SOCKET_LISTENER(service_), address, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP,
                                  nullptr, &bound, nullptr);
    port_ = bound ? g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound)) : 0;
    if (bound) g_object_unref(bound);
    g_object_unref(address);
    g_object_unref(loopback);
    g_signal_connect(service_, "incoming", G_CALLBACK(incoming), this);
    g_socket_service_start(service_);
  }

  ~HeldAttachmentServer() {
    for (GSocketConnection* connection : connections_) {
      g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
      g_object_unref(connection);
    }
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_object_unref(service_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/held.bin"; }

 private:
  // The request is not read: the answer's start goes out at once, and nothing after it.
  static gboolean incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    const std::string start =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
        "Content-Disposition: attachment; filename=\"held.bin\"\r\nContent-Length: 100000\r\n\r\n" +
        std::string(1000, 'x');
    g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(connection)), start.data(), start.size(),
                              nullptr, nullptr, nullptr);
    static_cast<HeldAttachmentServer*>(data)->connections_.push_back(
        G_SOCKET_CONNECTION(g_object_ref(connection)));
    return TRUE;
  }

  GSocketService* service_;
  std::uint16_t port_ = 0;
  std::vector<GSocketConnection*> connections_;
};

class WebViewCoordinatorWebKitTest : public test::GtkTest {
 protected:
  void SetUp() override {
    GtkTest::SetUp();
    services_.useLocalBackend(webApp_.port());
    // The user's download folder, as the desktop names it.
    fs::create_directories(home_.configHome());
    std::ofstream(home_.configHome() / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Saved\"\n";
    downloads_ = home_.home() / "Saved";

    session_ = webkit_network_session_new_ephemeral();
    WebKitUserContentManager* contentManager = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(contentManager, "pelkBridge", nullptr);
    view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(desktop::newWebView("network-session", session_,
                                                           "user-content-manager", contentManager)));
    g_object_unref(contentManager);
    // Lets a page script open a window without a click of the user's, so the test can ask for one.
    webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(view_), TRUE);
    loads_ = std::make_unique<test::FinishedLoadCounter>(view_);
    window_ = std::make_unique<Gtk::Window>();
    window_->set_default_size(800, 600);
    window_->set_child(*Glib::wrap(GTK_WIDGET(view_)));
    window_->present();

    bridge_ = services_.makeBridge();
    adapter_ = std::make_shared<WebKitBridgeWebView>(view_, webApp_.webAppURL(), std::make_shared<test::ManualClock>());
    makeCoordinator(dialogs_);
  }

  // A coordinator for the view, in place of the one it had; `dialogs` empty: the desktop's own,
  // `downloadsDirectory` empty: the desktop's download folder.
  void makeCoordinator(std::shared_ptr<PageDialogs> dialogs,
                       std::function<std::filesystem::path()> downloadsDirectory = nullptr) {
    coordinator_.reset();
    WebViewCoordinator::Collaborators collaborators{
        .bridgeManager = bridge_,
        .configuration = services_.configuration,
        .openExternally = [this](const std::string& url) {
          opened_.push_back(url);
          return true;
        },
        .downloadsDirectory = std::move(downloadsDirectory),
        .dialogs = std::move(dialogs)};
    coordinator_ = std::make_unique<WebViewCoordinator>(WebViewCoordinator::withDesktopDefaults(collaborators));
    coordinator_->attach(view_, adapter_);
    coordinator_->setupNotificationObservers();
  }

  void TearDown() override {
    coordinator_.reset();
    test::drainMain();
    loads_.reset();
    window_->unset_child();
    window_.reset();
    g_object_unref(view_);
    g_object_unref(session_);
    GtkTest::TearDown();
  }

  void load(const std::string& address) {
    const int before = loads_->count();
    webkit_web_view_load_uri(view_, address.c_str());
    ASSERT_TRUE(loads_->waitForMoreThan(before)) << "no load finished";
  }

  // Shows `html` as the page at `baseURI`; true once it has finished loading.
  bool loadHTML(const char* html, const char* baseURI) {
    const int before = loads_->count();
    webkit_web_view_load_html(view_, html, baseURI);
    return loads_->waitForMoreThan(before);
  }

  // Runs `script` in the page, straight through WebKit, and waits for it to have run; returns its
  // value as JSON text, or "error: ..." when it threw.
  std::string run(const std::string& script) { return test::evaluateInPage(view_, script); }

  std::string uri() const {
    const gchar* shown = webkit_web_view_get_uri(view_);
    return shown ? shown : "";
  }

  test::TemporaryHome home_;
  test::LogCapture logs_;
  fakes::PrivateSessionBus bus_;
  fakes::FakeNotificationServer notifications_{{.busAddress = bus_.address()}};
  FakeService webApp_;
  test::TestServices services_{home_, std::make_shared<test::InMemorySecretStore>(),
                               std::make_shared<desktop::DesktopNotifications>(bus_.address())};
  fs::path downloads_;
  WebKitNetworkSession* session_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<Gtk::Window> window_;
  std::unique_ptr<test::FinishedLoadCounter> loads_;
  std::shared_ptr<BridgeManager> bridge_;
  std::shared_ptr<WebKitBridgeWebView> adapter_;
  std::unique_ptr<WebViewCoordinator> coordinator_;
  std::vector<std::string> opened_;
  std::shared_ptr<test::AnsweringDialogs> dialogs_ = std::make_shared<test::AnsweringDialogs>();
};

TEST_F(WebViewCoordinatorWebKitTest, AnAttachmentLandsInTheDownloadFolderUnderAFreeNameAndIsAnnounced) {
  webApp_.setReply("GET", "/files/report.txt",
                   ScriptedReply{200,
                                 {{"Content-Type", "text/plain"}, {"Content-Disposition", "attachment; filename=\"report.txt\""}},
                                 "the report",
                                 false});
  fs::create_directories(downloads_);
  std::ofstream(downloads_ / "report.txt") << "mine";

  load(webApp_.webAppURL() + "/links");
  run("document.getElementById('attachment').click()");
  ASSERT_TRUE(test::iterateMainUntil([&] { return notifications_.calls().size() == 1; }));

  EXPECT_EQ(contentsOf(downloads_ / "report (1).txt"), "the report");
  EXPECT_EQ(contentsOf(downloads_ / "report.txt"), "mine");
  const auto call = notifications_.calls()[0];
  EXPECT_EQ(call["summary"], "Download complete");
  EXPECT_EQ(call["body"], "report (1).txt");
  // A text file the view could show stays a download: the page stays where it was.
  EXPECT_EQ(uri(), webApp_.webAppURL() + "/links");
  EXPECT_TRUE(coordinator_->activeDownloads().empty());
}

TEST_F(WebViewCoordinatorWebKitTest, TwoDownloadsOfOneNameAtOnceGetTwoFiles) {
  webApp_.setReply("GET", "/files/report.txt",
                   ScriptedReply{200, {{"Content-Type", "application/octet-stream"},
                                       {"Content-Disposition", "attachment; filename=\"report.txt\""}},
                                 "payload", false});
  load(webApp_.webAppURL() + "/links");
  const std::string address = webApp_.webAppURL() + "/files/report.txt";
  // Both are asked for before either has a destination.
  WebKitDownload* first = webkit_web_view_download_uri(view_, address.c_str());
  WebKitDownload* second = webkit_web_view_download_uri(view_, address.c_str());
  ASSERT_TRUE(test::iterateMainUntil([&] { return notifications_.calls().size() == 2; }));
  g_object_unref(first);
  g_object_unref(second);

  std::vector<std::string> bodies;
  for (const auto& call : notifications_.calls()) bodies.push_back(call["body"]);
  EXPECT_THAT(bodies, UnorderedElementsAre("report.txt", "report (1).txt"));
  EXPECT_EQ(contentsOf(downloads_ / "report.txt"), "payload");
  EXPECT_EQ(contentsOf(downloads_ / "report (1).txt"), "payload");
}

TEST_F(WebViewCoordinatorWebKitTest, ARefusedConnectionShowsTheConnectionScreen) {
  // A loopback port that is bound but never listens refuses every connection.
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket refusing(io);
  refusing.open(boost::asio::ip::tcp::v4());
  refusing.bind({boost::asio::ip::make_address_v4("127.0.0.1"), 0});
  const auto port = refusing.local_endpoint().port();
  services_.useLocalBackend(port);

  const std::string address = "http://127.0.0.1:" + std::to_string(port);
  adapter_->load(address + "/welcome", std::chrono::seconds(60));
  ASSERT_TRUE(test::iterateMainUntil([&] { return bridge_->connectionError.get().has_value(); }));
  EXPECT_EQ(*bridge_->connectionError.get(),
            "Could not connect to " + address + "\n\nMake sure the dev server is running:\n\ncd pelk-web && npm run dev");
  EXPECT_THAT(logs_.messages("WebViewCoordinator"), Contains("Provisional navigation failed: <private> (code: -1004)"));
}

TEST_F(WebViewCoordinatorWebKitTest, TheNewBackendsFirstRequestCarriesTheNativeCookie) {
  load(webApp_.webAppURL() + "/welcome");
  // The cookie store answers after the view has finished whatever it was asked to load meanwhile.
  const auto lateStore = std::make_shared<test::LateCookieStoreWebView>(adapter_, view_);
  coordinator_->attach(view_, lateStore);
  FakeService newBackend;
  services_.useLocalBackend(newBackend.port());

  core::NotificationCenter::defaultCenter().post(AppNotificationName::backendConfigurationChanged);
  ASSERT_TRUE(test::iterateMainUntil([&] { return lateStore->heldCookies() == 1; }));
  ASSERT_TRUE(lateStore->deliverCookies());
  const std::string welcome = newBackend.webAppURL() + "/welcome";
  ASSERT_TRUE(test::iterateMainUntil([&] { return uri() == welcome && !webkit_web_view_is_loading(view_); }));

  const auto requests = newBackend.requests("GET", "/welcome");
  ASSERT_FALSE(requests.empty());
  EXPECT_THAT(requests[0].header("Cookie").value_or("no cookie"), HasSubstr("__pelk_native=1"));
  EXPECT_THAT(logs_.messages("WebViewCoordinator"), Contains("Backend switched, loading: <private>"));
}

TEST_F(WebViewCoordinatorWebKitTest, LinksToForeignHostsAndNewWindowsGoToTheBrowserNotTheView) {
  const std::string links = webApp_.webAppURL() + "/links";
  load(links);

  run("document.getElementById('foreign').click()");
  ASSERT_TRUE(test::iterateMainUntil([&] { return opened_.size() == 1; }));
  EXPECT_EQ(opened_[0], "http://localhost.example.test/landing");

  run("document.getElementById('popup').click()");
  ASSERT_TRUE(test::iterateMainUntil([&] { return opened_.size() == 2; }));
  EXPECT_EQ(opened_[1], "https://example.com/popup");

  // A link within the application is followed; the foreign one never was.
  load(links);
  EXPECT_EQ(uri(), links);
  run("document.getElementById('inside').click()");
  ASSERT_TRUE(test::iterateMainUntil([&] { return uri() == webApp_.webAppURL() + "/welcome"; }));
  EXPECT_EQ(webApp_.requests("GET", "/landing").size(), 0u);
}

TEST_F(WebViewCoordinatorWebKitTest, ThePagesMessagesReachTheBridgeAndSetTheWindowTitle) {
  load(webApp_.webAppURL() + "/bridge-recorder");  // posts "bridgeReady"
  ASSERT_TRUE(test::iterateMainUntil([&] { return bridge_->isBridgeReady.get(); }));
  run("window.webkit.messageHandlers.pelkBridge.postMessage({type: 'setWindowTitle', payload: {title: 'Notes'}})");
  ASSERT_TRUE(test::iterateMainUntil([&] { return window_->get_title() == "Notes"; }));
  EXPECT_THAT(logs_.messages("WebViewCoordinator"), Contains("Web bridge is ready"));
}

TEST_F(WebViewCoordinatorWebKitTest, APageOfAnotherOriginCannotPostToTheBridge) {
  FakeService other;  // another port: another origin
  load(other.webAppURL() + "/bridge-recorder");
  run("window.webkit.messageHandlers.pelkBridge.postMessage({type: 'webAppReady'})");
  ASSERT_TRUE(test::iterateMainUntil([&] {
    const auto log = logs_.messages("WebViewCoordinator");
    return std::count(log.begin(), log.end(), "Ignored a bridge message from a page that is not the web application: <private>") == 2;
  }));
  EXPECT_FALSE(bridge_->isBridgeReady.get());
  EXPECT_FALSE(bridge_->isWebAppReady.get());
}

TEST_F(WebViewCoordinatorWebKitTest, ThePagesAlertConfirmAndPromptAreAnsweredByNativeDialogs) {
  load(webApp_.webAppURL() + "/welcome");
  dialogs_->confirmAnswer = false;
  dialogs_->promptAnswer = "typed";
  EXPECT_EQ(run("alert('Saved'); 'after alert'"), "\"after alert\"");
  EXPECT_EQ(run("confirm('Delete?')"), "false");
  EXPECT_EQ(run("prompt('Name?', 'draft')"), "\"typed\"");
  dialogs_->promptAnswer = std::nullopt;  // Cancel
  EXPECT_EQ(run("prompt('Name?')"), "null");
  EXPECT_THAT(dialogs_->asked,
              ElementsAre("alert: Saved", "confirm: Delete?", "prompt: Name? [draft]", "prompt: Name? []"));
}

// The workspace goes while the page waits for an answer (a question asked from a task of the
// page's own, so the test goes on meanwhile): the question's dialog goes with it, and the page
// gets the answer closing the dialog gives.
TEST_F(WebViewCoordinatorWebKitTest, TheWorkspacesEndDismissesThePagesOpenQuestionsWithTheirNegativeAnswers) {
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  g_object_set(settings, "enable-media-stream", TRUE, "enable-mock-capture-devices", TRUE, nullptr);
  struct Case {
    const char* question;
    const char* script;
    nlohmann::json answer;
  };
  const Case cases[] = {
      {"alert", "setTimeout(() => { alert('Saved'); window.answer = 'closed'; })", "closed"},
      {"confirm", "setTimeout(() => { window.answer = confirm('Delete?'); })", false},
      {"prompt", "setTimeout(() => { window.answer = prompt('Name?', 'draft'); })", nullptr},
      // A page of someone else's: the service's own hosts get the camera without a question.
      {"camera",
       "navigator.mediaDevices.getUserMedia({video: true}).then(() => { window.answer = 'granted'; },"
       " (error) => { window.answer = error.name; })",
       "NotAllowedError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.question);
    ASSERT_TRUE(loadHTML("<p>Someone else's page</p>", "https://pages.example.test/"));
    makeCoordinator(nullptr);  // the desktop's own dialogs
    run(std::string("window.answer = undefined; ") + c.script + "; true");
    ASSERT_TRUE(test::iterateMainUntil([] { return test::shownDialogs() == 1; }, std::chrono::seconds(20)))
        << "the page's question was not asked";

    coordinator_.reset();
    EXPECT_EQ(test::shownDialogs(), 0) << "the page's dialog outlived the workspace";
    EXPECT_TRUE(test::iterateMainUntil([&] { return run("window.answer !== undefined") == "true"; },
                                       std::chrono::seconds(10)))
        << "the page got no answer";
    EXPECT_EQ(nlohmann::json::parse(run("window.answer === undefined ? 'none' : window.answer")), c.answer);
    test::drainMain();
    EXPECT_EQ(test::shownDialogs(), 0);
  }
}

// The same for the page's file chooser, with the test's chooser: the desktop's (GTK's) loads
// libcloudproviders, whose first use leaks a few bytes that LeakSanitizer reports with no frame of
// theirs to suppress them by.
TEST_F(WebViewCoordinatorWebKitTest, TheWorkspacesEndCancelsThePagesOpenFileChooser) {
  dialogs_->holdFileChoosers = true;
  ASSERT_TRUE(loadHTML("<input type=\"file\" id=\"files\">", "https://pages.example.test/"));
  run("const input = document.getElementById('files');"
      "input.addEventListener('cancel', () => { window.answer = 'cancelled'; });"
      "input.addEventListener('change', () => { window.answer = input.files.length; });"
      "input.click(); true");
  ASSERT_TRUE(test::iterateMainUntil([&] { return dialogs_->openFileChoosers() == 1; }, std::chrono::seconds(20)))
      << "the page's chooser was not asked for";

  coordinator_.reset();
  EXPECT_EQ(dialogs_->openFileChoosers(), 0) << "the page's chooser outlived the workspace";
  EXPECT_TRUE(test::iterateMainUntil([&] { return run("window.answer !== undefined") == "true"; },
                                     std::chrono::seconds(10)));
  EXPECT_EQ(run("window.answer"), "\"cancelled\"");
}

// A download fails just as its destination is decided (here the download is cancelled then, so
// WebKit never opens the file), and the workspace closes before WebKit reports the failure: the
// empty file claimed for it goes, as it would have with the workspace still there.
TEST_F(WebViewCoordinatorWebKitTest, ADownloadThatFailsAfterTheWorkspaceClosedLeavesNoEmptyFile) {
  HeldAttachmentServer server;
  WebKitDownload* download = nullptr;
  // Asked for while the destination is decided. The coordinator goes in a job of the main
  // executor, queued before WebKit's answer to the cancel can come back from its network process;
  // the failure's handler checks that it did.
  makeCoordinator(dialogs_, [&] {
    webkit_download_cancel(download);
    core::MainExecutor::enqueue([this] { coordinator_.reset(); });
    return downloads_;
  });
  download = webkit_web_view_download_uri(view_, server.url().c_str());
  struct Failure {
    bool failed = false;
    bool afterTheWorkspace = false;
    const std::unique_ptr<WebViewCoordinator>* coordinator;
  } failure{.coordinator = &coordinator_};
  g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload*, GError*, gpointer data) {
                     auto* failure = static_cast<Failure*>(data);
                     failure->failed = true;
                     failure->afterTheWorkspace = !*failure->coordinator;
                   }),
                   &failure);
  ASSERT_TRUE(test::iterateMainUntil([&] { return failure.failed; })) << "the download did not fail";
  EXPECT_TRUE(failure.afterTheWorkspace);
  EXPECT_FALSE(fs::exists(downloads_ / "held.bin")) << "the empty file claimed for the download stayed behind";
  EXPECT_TRUE(fs::is_empty(downloads_));
  g_signal_handlers_disconnect_by_data(download, &failure);
  g_object_unref(download);
}

}  // namespace
}  // namespace pelk
