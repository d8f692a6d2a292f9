#include "Tests/Fakes/WebAppPages.h"

namespace pelk::fakes {

namespace {

constexpr const char* welcomePage = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Pelk (fake service)</title>
</head>
<body>
<h1>Pelk</h1>
<p id="fake-service">This is the fake service's web application.</p>
</body>
</html>
)html";

// Stands in for the web application's side of the bridge: it keeps every message the native side
// delivers in window.received (for the test to read back) and lists them on the page, under the
// page's origin, so a snapshot shows which page got what. Served by every instance of the fake
// service alike, so on another port it is also the page of another origin that would take
// whatever reached it.
constexpr const char* bridgeRecorderPage = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Bridge recorder (fake service)</title>
<style>
body { font: 16px sans-serif; margin: 24px; }
li { font-family: monospace; word-break: break-all; }
</style>
</head>
<body>
<h1 id="origin"></h1>
<p>Messages received from the native side, in order:</p>
<ol id="received"></ol>
<script>
document.getElementById('origin').textContent = location.origin;
window.received = [];
window.__PELK_BRIDGE__ = {
  receiveFromNative(message) {
    window.received.push(message);
    const item = document.createElement('li');
    item.textContent = JSON.stringify(message);
    document.getElementById('received').append(item);
  }
};
window.webkit?.messageHandlers?.pelkBridge?.postMessage({type: 'bridgeReady'});
</script>
</body>
</html>
)html";

// Folders of the page's file tree as a drop finds them: elements carrying
// "data-file-drop-folder-path" at fixed places, one inside another, one with an empty value, and
// a plain element beside them (the layout's numbers are the drop tests' points).
constexpr const char* fileDropFoldersPage = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Drop folders (fake service)</title>
<style>
body { margin: 0; font: 14px sans-serif; }
div { position: absolute; box-sizing: border-box; border: 1px solid #888; }
</style>
</head>
<body>
<div id="docs" data-file-drop-folder-path="docs" style="left: 0; top: 0; width: 400px; height: 200px">docs
  <div id="drafts" data-file-drop-folder-path="docs/drafts" style="left: 200px; top: 100px; width: 200px; height: 100px">
    <p style="margin: 0; height: 100%">docs/drafts</p>
  </div>
</div>
<div id="unnamed" data-file-drop-folder-path="" style="left: 0; top: 250px; width: 400px; height: 100px">(empty)</div>
<div id="plain" style="left: 500px; top: 0; width: 100px; height: 100px">plain</div>
</body>
</html>
)html";

}  // namespace

std::optional<std::string> WebAppPages::page(std::string_view path) {
  if (path == "/" || path == "/welcome") return std::string(welcomePage);
  if (path == "/bridge-recorder") return std::string(bridgeRecorderPage);
  if (path == "/file-drop-folders") return std::string(fileDropFoldersPage);
  return std::nullopt;
}

}  // namespace pelk::fakes
