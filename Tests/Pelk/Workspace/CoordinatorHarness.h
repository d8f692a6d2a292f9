#pragma once

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Pelk/Core/NetworkLogger.h"
#include "Pelk/Workspace/BridgeManager.h"
#include "Pelk/Workspace/PageDialogs.h"
#include "Pelk/Workspace/WebViewCoordinator.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/Task.h"
#include "Platform/Desktop/DesktopNotifications.h"
#include "Tests/Fakes/PrivateSessionBus.h"
#include "Tests/Pelk/TestServices.h"
#include "Tests/Pelk/Workspace/RecordingWebView.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Support/Services/InMemorySecretStore.h"
#include "Tests/Support/TemporaryHome.h"

namespace pelk::test {

// Dialogs that answer at once with what the test set, and remember what they were asked. Nothing
// is left open for a dismissal to close, but file choosers while `holdFileChoosers` is set: those
// stay open until dismissed, and then answer "cancelled".
class AnsweringDialogs final : public PageDialogs {
 public:
  Dismissal alert(GtkWindow*, const std::string& message, std::function<void()> done) override {
    asked.push_back("alert: " + message);
    done();
    return [] {};
  }
  Dismissal confirm(GtkWindow*, const std::string& message, std::function<void(bool)> done) override {
    asked.push_back("confirm: " + message);
    done(confirmAnswer);
    return [] {};
  }
  Dismissal prompt(GtkWindow*, const std::string& message, const std::string& defaultText,
                   std::function<void(std::optional<std::string>)> done) override {
    asked.push_back("prompt: " + message + " [" + defaultText + "]");
    done(promptAnswer);
    return [] {};
  }
  Dismissal askMediaPermission(GtkWindow*, const std::string& host, const std::string& device,
                               std::function<void(bool)> done) override {
    asked.push_back("media: " + host + " " + device);
    done(permissionAnswer);
    return [] {};
  }
  Dismissal chooseFiles(GtkWindow*, bool multiple,
                        std::function<void(std::optional<std::vector<std::string>>)> done) override {
    asked.push_back(multiple ? "files: several" : "files: one");
    if (!holdFileChoosers) {
      done(filesAnswer);
      return [] {};
    }
    auto open = std::make_shared<std::function<void(std::optional<std::vector<std::string>>)>>(std::move(done));
    heldFileChoosers.push_back(open);
    return [open] {
      if (const auto answer = std::exchange(*open, nullptr)) answer(std::nullopt);
    };
  }

  std::size_t openFileChoosers() const {
    return std::count_if(heldFileChoosers.begin(), heldFileChoosers.end(), [](const auto& open) { return *open != nullptr; });
  }

  bool confirmAnswer = true;
  std::optional<std::string> promptAnswer;
  bool permissionAnswer = false;
  std::optional<std::vector<std::string>> filesAnswer;
  bool holdFileChoosers = false;
  std::vector<std::shared_ptr<std::function<void(std::optional<std::vector<std::string>>)>>> heldFileChoosers;
  std::vector<std::string> asked;
};

// A coordinator as the host makes it, over the test's own services: a recording web view showing
// the web application's welcome page (the local backend on port 4321), notifications on a private
// bus, its own notification centre, a manual clock, and recorders for the browser, the clipboard
// and the authentication manager. Make it on the test thread; use it on the main actor (runMain).
struct CoordinatorHarness {
  static constexpr const char* webAppURL = "http://127.0.0.1:4321";

  explicit CoordinatorHarness(bool networkLogging = false) {
    services.settings->set("backendTarget", "local");
    services.settings->set("devServerPort", 4321);
    if (networkLogging) services.settings->set("networkLoggingEnabled", true);
    networkLogger = std::make_shared<NetworkLogger>(*services.settings);
    test::runMain([&]() -> core::awaitable<void> {
      bridge = services.makeBridge();
      coordinator = std::make_unique<WebViewCoordinator>(collaborators());
      coordinator->attach(nullptr, view);
      co_return;
    });
  }

  ~CoordinatorHarness() {
    // The teardown's bridge job runs here, not in a later test's main loop.
    test::runMain([&]() -> core::awaitable<void> {
      coordinator.reset();
      for (int i = 0; i < 4; ++i) co_await core::yield();
    });
  }

  // Hands `body` to the coordinator as the page's "pelkBridge" message.
  void post(std::string_view body) { coordinator->handleBridgeMessage("pelkBridge", body); }

  WebViewCoordinator::Collaborators collaborators() {
    return {.bridgeManager = bridge,
            .configuration = services.configuration,
            .networkLogger = networkLogger,
            .refreshAccessToken = [this] { return countRefresh(&refreshes); },
            .signOut = [this] { ++signOuts; },
            .notificationCenter = &center,
            .openExternally = [this](const std::string& url) {
              opened.push_back(url);
              return true;
            },
            .downloadsDirectory = [this] { return downloads; },
            .copyToClipboard = [this](const std::string& text) { copied.push_back(text); },
            .dialogs = dialogs,
            .clock = clock};
  }

  static core::awaitable<void> countRefresh(int* refreshes) {
    ++*refreshes;
    co_return;
  }

  TemporaryHome home;
  fakes::PrivateSessionBus bus;
  TestServices services{home, std::make_shared<InMemorySecretStore>(),
                        std::make_shared<desktop::DesktopNotifications>(bus.address())};
  std::shared_ptr<NetworkLogger> networkLogger;
  core::NotificationCenter center;
  std::shared_ptr<RecordingWebView> view = std::make_shared<RecordingWebView>(std::string(webAppURL) + "/welcome");
  std::shared_ptr<AnsweringDialogs> dialogs = std::make_shared<AnsweringDialogs>();
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::filesystem::path downloads = home.home() / "Downloads";
  std::shared_ptr<BridgeManager> bridge;
  std::unique_ptr<WebViewCoordinator> coordinator;
  int refreshes = 0;
  int signOuts = 0;
  std::vector<std::string> opened;
  std::vector<std::string> copied;
};

// Lets the jobs already queued on the main actor (and those they queue) run.
inline core::awaitable<void> settle() {
  for (int i = 0; i < 8; ++i) co_await core::yield();
}

}  // namespace pelk::test
