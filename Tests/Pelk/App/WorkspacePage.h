#pragma once

#include <webkit/webkit.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Pelk/App/MainWindow.h"
#include "Pelk/App/PelkDesktopApp.h"
#include "Pelk/Workspace/ContentView.h"
#include "Pelk/Workspace/PelkWebView.h"
#include "Tests/Support/Desktop/ReceivedByPage.h"

namespace pelk::test {

// The application's workspace page as the app tests read it. Main thread only.

// The web view of the main window's workspace, or null while the window shows none.
inline WebKitWebView* workspacePage(PelkDesktopApp& app) {
  auto* content = app.mainWindow() ? dynamic_cast<ContentView*>(app.mainWindow()->get_child()) : nullptr;
  auto* host = content ? dynamic_cast<PelkWebView*>(content->webView()) : nullptr;
  return host ? host->webView() : nullptr;
}

// The tokens the fake service's bridge recorder page has been handed ("authToken"), in order.
inline std::vector<std::string> tokensReceived(WebKitWebView* view) {
  std::vector<std::string> tokens;
  const nlohmann::json received = receivedByPage(view);
  if (!received.is_array()) return tokens;
  for (const nlohmann::json& message : received) {
    if (message.value("type", "") == "authToken") tokens.push_back(message["payload"].value("token", ""));
  }
  return tokens;
}

}  // namespace pelk::test
