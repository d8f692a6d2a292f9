#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Pelk/Workspace/BridgeWebView.h"
#include "Tests/Support/Desktop/FinishedLoadCounter.h"

namespace pelk::test {

// A real view's adapter whose cookie store is as late as WebKit allows: a cookie reaches the real
// store only when the test delivers it, and only after every load the view was asked for in the
// meantime has finished. A load that does not wait for the store's completion thus goes out
// without the cookie, every time; one that waits goes out with it. Everything else goes straight
// to the real adapter.
//
// Thread-safety: main thread only. Destroy it before the view (it counts the view's loads).
class LateCookieStoreWebView final : public BridgeWebView {
 public:
  LateCookieStoreWebView(std::shared_ptr<BridgeWebView> real, WebKitWebView* view)
      : real_(std::move(real)), finishedLoads_(view) {}

  void evaluateScript(const std::string& script, EvaluationCompletion completion) override {
    real_->evaluateScript(script, std::move(completion));
  }

  void setCookie(const Cookie& cookie, CookieCompletion completion) override {
    held_.push_back({cookie, std::move(completion)});
  }

  std::string currentURL() const override { return real_->currentURL(); }

  void load(const std::string& url, core::Duration timeout) override {
    if (!held_.empty()) finishedBeforeLoad_ = finishedLoads_.count();
    real_->load(url, timeout);
  }

  void setLoadTimeoutHandler(LoadTimeoutHandler handler) override { real_->setLoadTimeoutHandler(std::move(handler)); }
  void reload() override { real_->reload(); }
  void followWebApplication(const std::string& url) override { real_->followWebApplication(url); }
  double zoomLevel() const override { return real_->zoomLevel(); }
  void setZoomLevel(double level) override { real_->setZoomLevel(level); }

  std::size_t heldCookies() const noexcept { return held_.size(); }

  // Waits for the last load asked for while cookies were held, then hands those cookies to the
  // real store with their completions. False when that load never finished (a hang).
  bool deliverCookies() {
    if (finishedBeforeLoad_ && !finishedLoads_.waitForMoreThan(*finishedBeforeLoad_)) return false;
    finishedBeforeLoad_.reset();
    std::vector<Held> held;
    held.swap(held_);
    for (auto& [cookie, completion] : held) real_->setCookie(cookie, std::move(completion));
    return true;
  }

 private:
  struct Held {
    Cookie cookie;
    CookieCompletion completion;
  };

  const std::shared_ptr<BridgeWebView> real_;
  FinishedLoadCounter finishedLoads_;
  std::vector<Held> held_;
  // The view's finished loads when a load was last asked for while cookies were held.
  std::optional<int> finishedBeforeLoad_;
};

}  // namespace pelk::test
