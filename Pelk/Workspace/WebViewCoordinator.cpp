#include "Pelk/Workspace/WebViewCoordinator.h"

namespace pelk {

WebViewCoordinator::WebViewCoordinator(Collaborators collaborators) : collaborators_(std::move(collaborators)) {}

WebViewCoordinator::~WebViewCoordinator() = default;

void WebViewCoordinator::attach(WebKitWebView*, std::shared_ptr<BridgeWebView>) {}

void WebViewCoordinator::setupNotificationObservers() {}

}  // namespace pelk
