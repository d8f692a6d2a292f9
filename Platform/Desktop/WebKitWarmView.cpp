#include "Platform/Desktop/WebKitWarmView.h"

#include <webkit/webkit.h>

#include <utility>

#include "Platform/Desktop/NewWebView.h"
#include "Platform/Desktop/WebKitDataStore.h"

namespace pelk::desktop {

WebKitWarmView::WebKitWarmView(std::shared_ptr<WebKitDataStore> dataStore) : dataStore_(std::move(dataStore)) {
  view_ = core::GObjectRef<WebKitWebView>::adopt(WEBKIT_WEB_VIEW(g_object_ref_sink(
      newWebView("network-session", dataStore_->networkSession()))));
  // Making the view starts the network process; only a load starts a web process.
  webkit_web_view_load_uri(view_.get(), "about:blank");
}

WebKitWarmView::~WebKitWarmView() = default;

core::GObjectRef<WebKitWebView> WebKitWarmView::take() { return std::move(view_); }

}  // namespace pelk::desktop
