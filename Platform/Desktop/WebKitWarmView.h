#pragma once

#include <memory>

#include "Platform/Core/GLibOwners.h"

typedef struct _WebKitWebView WebKitWebView;

namespace pelk::desktop {

class WebKitDataStore;

// What takes longest in showing the first page is WebKit starting its processes: the network
// process of the session and, slower still (it is launched through the sandbox), a web process.
// A WebKitWarmView starts both ahead of the first real web view: it is a hidden web view in the
// given session that loads "about:blank", so the processes come up while the application does
// other work (checking the stored session, building its windows). The first real web view made
// with "related-view" set to take()'s view runs in that web process; it keeps its own settings
// and user content manager, and no page of the application is loaded before it asks.
//
// Lifetime: the hidden view lives until it is taken or this object goes; the web process then
// lives as long as a view that took it over. Dropping an untaken warm view gives its processes'
// memory back (WebKit ends an unused web process).
//
// Thread-safety: main thread only (GTK and WebKit). The load is asynchronous; take() may be
// called before it has finished.
class WebKitWarmView {
 public:
  // Starts at once. `dataStore` is the network session the real views use.
  explicit WebKitWarmView(std::shared_ptr<WebKitDataStore> dataStore);
  ~WebKitWarmView();
  WebKitWarmView(const WebKitWarmView&) = delete;
  WebKitWarmView& operator=(const WebKitWarmView&) = delete;

  // The hidden view for the next web view's "related-view", once; empty afterwards. The caller
  // keeps it until its own view is made, then lets it go.
  core::GObjectRef<WebKitWebView> take();

  const std::shared_ptr<WebKitDataStore>& dataStore() const noexcept { return dataStore_; }

 private:
  const std::shared_ptr<WebKitDataStore> dataStore_;
  core::GObjectRef<WebKitWebView> view_;
};

}  // namespace pelk::desktop
