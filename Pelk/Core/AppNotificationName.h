#pragma once

#include <string_view>

namespace pelk {

// The names posted on the default notification centre (core::NotificationCenter), always with no
// object. Header-only on purpose: the GTK-free folders (live updates) post these names too.
struct AppNotificationName {
  static constexpr std::string_view reloadWebView = "reloadWebView";
  static constexpr std::string_view resetZoom = "resetZoom";
  static constexpr std::string_view zoomIn = "zoomIn";
  static constexpr std::string_view zoomOut = "zoomOut";
  static constexpr std::string_view sessionStateChanged = "sessionStateChanged";
  static constexpr std::string_view shareNotificationsChanged = "shareNotificationsChanged";
  static constexpr std::string_view activeOrgChanged = "activeOrgChanged";
  static constexpr std::string_view backendConfigurationChanged = "backendConfigurationChanged";
};

}  // namespace pelk
