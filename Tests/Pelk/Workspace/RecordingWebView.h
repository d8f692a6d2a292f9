#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "Pelk/Workspace/BridgeWebView.h"
#include "Platform/Core/MainExecutor.h"

namespace pelk::test {

// A web view that records what the bridge hands it. Evaluations complete on a later main-loop
// turn, as WebKit's do, with `evaluationError` when that is set. Its cookie store is as slow as
// the test wants: each cookie's completion waits until the test calls completeCookies().
//
// Thread-safety: main thread only.
class RecordingWebView final : public BridgeWebView {
 public:
  explicit RecordingWebView(std::string url) : url(std::move(url)) {}

  void evaluateScript(const std::string& script, EvaluationCompletion completion) override {
    scripts.push_back(script);
    core::MainExecutor::enqueue([completion = std::move(completion), error = evaluationError] {
      if (completion) completion(error);
    });
  }

  void setCookie(const Cookie& cookie, CookieCompletion completion) override {
    cookies.push_back(cookie);
    if (completion) cookieCompletions.push_back(std::move(completion));
  }

  // Runs the completions of the cookies set so far, oldest first.
  void completeCookies(std::optional<std::string> error = std::nullopt) {
    std::vector<CookieCompletion> completions;
    completions.swap(cookieCompletions);
    for (auto& completion : completions) completion(error);
  }

  std::string currentURL() const override { return url; }

  void load(const std::string& address, core::Duration timeout) override { loads.push_back({address, timeout}); }
  void setLoadTimeoutHandler(LoadTimeoutHandler handler) override { loadTimeoutHandler = std::move(handler); }
  void reload() override { ++reloads; }
  void followWebApplication(const std::string& address) override { followed.push_back({address, loads.size(), cookies.size()}); }
  double zoomLevel() const override { return zoom; }
  void setZoomLevel(double level) override { zoom = level; }

  // The messages the page received: each script's argument, parsed.
  std::vector<nlohmann::json> messages() const {
    static const std::string prefix = "window.__PELK_BRIDGE__?.receiveFromNative(";
    std::vector<nlohmann::json> result;
    for (const auto& script : scripts) {
      if (script.rfind(prefix, 0) != 0 || script.back() != ')') {
        result.push_back(nlohmann::json("unexpected script: " + script));
        continue;
      }
      result.push_back(nlohmann::json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 1)));
    }
    return result;
  }

  std::vector<std::string> types() const {
    std::vector<std::string> result;
    for (const auto& message : messages()) result.push_back(message.value("type", std::string("?")));
    return result;
  }

  std::string url;
  std::optional<std::string> evaluationError;
  std::vector<std::string> scripts;
  std::vector<Cookie> cookies;
  std::vector<CookieCompletion> cookieCompletions;  // of the cookies the store has not yet confirmed
  struct Load {
    std::string url;
    core::Duration timeout;
  };
  std::vector<Load> loads;
  LoadTimeoutHandler loadTimeoutHandler;
  // Each address the view was told to follow, with the loads and cookies asked for before it.
  struct Followed {
    std::string url;
    std::size_t loadsBefore = 0;
    std::size_t cookiesBefore = 0;
  };
  std::vector<Followed> followed;
  int reloads = 0;
  double zoom = 1.0;
};

}  // namespace pelk::test
