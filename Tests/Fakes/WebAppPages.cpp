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
<pre id="native"></pre>
<script>
// What the web application reads of the desktop client before anything else runs: the native
// globals and the cookies. Kept in window.seen for tests and shown on the page.
window.seen = {
  native: window.__PELK_NATIVE__ === undefined ? null : window.__PELK_NATIVE__,
  isNativeApp: window.isNativeApp === undefined ? null : window.isNativeApp,
  token: window.__PELK_AUTH_TOKEN__ === undefined ? null : window.__PELK_AUTH_TOKEN__,
  cookie: document.cookie,
  userAgent: navigator.userAgent
};
document.getElementById('native').textContent = JSON.stringify(window.seen, null, 2);
// One request of each kind the request hook reports; both get the service's 404.
fetch('/welcome-probe?via=fetch').catch(() => {});
const probe = new XMLHttpRequest();
probe.open('get', '/welcome-probe?via=xhr');
probe.send();
</script>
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

// Added to the recorder by "/bridge-framing": a frame whose address is the query's "frame" (a page
// of another site, in tests "/bridge-intruder" on another port), and what that frame tells its
// parent kept in window.intruderReady and window.intruderReport.
constexpr const char* framingPart = R"html(<iframe id="frame" width="600" height="300"></iframe>
<script>
window.intruderReady = false;
window.intruderReport = null;
addEventListener('message', (event) => {
  if (event.source !== frames[0] || !event.data || typeof event.data !== 'object') return;
  if (event.data.intruderReady) window.intruderReady = true;
  if (event.data.intruderReport) window.intruderReport = event.data.intruderReport;
});
document.getElementById('frame').src = new URLSearchParams(location.search).get('frame') || 'about:blank';
</script>
)html";

// A frame of another site trying the bridge of the page that frames it. When its parent sends it
// {intrude: [messages]}, it tries each message every way a frame could: the "pelkBridge" handler
// of its own window, a DOM event named by the query's "event" dispatched into the parent's
// document (detail: the message as JSON text), and window messages to the parent (the message,
// and its JSON text). It answers {intruderReport: [{type, handler, event, window}]}, each way's
// outcome "posted" or the name of the error it threw. It tells its parent {intruderReady: true}
// once loaded.
constexpr const char* bridgeIntruderPage = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Another site's frame (fake service)</title>
</head>
<body>
<h1 id="origin"></h1>
<p>A frame of another site, posting to its parent's bridge:</p>
<ol id="tried"></ol>
<script>
document.getElementById('origin').textContent = location.origin;
const eventName = new URLSearchParams(location.search).get('event') || 'message';
function attempt(action) {
  try {
    action();
    return 'posted';
  } catch (error) {
    return error.name;
  }
}
addEventListener('message', (event) => {
  if (event.source !== parent || !event.data || !Array.isArray(event.data.intrude)) return;
  const report = event.data.intrude.map((message) => ({
    type: message.type,
    handler: attempt(() => window.webkit.messageHandlers.pelkBridge.postMessage(message)),
    event: attempt(() => parent.document.dispatchEvent(new CustomEvent(eventName, {detail: JSON.stringify(message)}))),
    window: attempt(() => {
      parent.postMessage(message, '*');
      parent.postMessage(JSON.stringify(message), '*');
    })
  }));
  for (const outcome of report) {
    const item = document.createElement('li');
    item.textContent = JSON.stringify(outcome);
    document.getElementById('tried').append(item);
  }
  parent.postMessage({intruderReport: report}, '*');
});
parent.postMessage({intruderReady: true}, '*');
</script>
</body>
</html>
)html";

// Ways out of the web application: a link to a host of someone else's (whose name merely
// contains the loopback name), a link within the application, a page script that opens a new
// window, and a link to an attachment (the test scripts the reply at "/files/report.txt").
constexpr const char* linksPage = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Links (fake service)</title>
</head>
<body>
<p><a id="foreign" href="http://localhost.example.test/landing">Someone else's page</a></p>
<p><a id="inside" href="/welcome">The welcome page</a></p>
<p><button id="popup" onclick="window.openedWindow = window.open('https://example.com/popup')">A new window</button></p>
<p><a id="attachment" href="/files/report.txt">report.txt</a></p>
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

// The bridge recorder as a live workspace: while the page lives it keeps one request open to the
// service, as a call or a stream would, so the test sees the page end when that connection closes
// (it holds "/live-workspace/stream" unanswered).
std::string liveWorkspacePage() {
  std::string page = bridgeRecorderPage;
  const std::string live = "<script>fetch('/live-workspace/stream').catch(() => {});</script>\n</body>";
  page.replace(page.rfind("</body>"), std::string("</body>").size(), live);
  return page;
}

}  // namespace

std::optional<std::string> WebAppPages::page(std::string_view path) {
  if (path == "/" || path == "/welcome") return std::string(welcomePage);
  if (path == "/bridge-recorder") return std::string(bridgeRecorderPage);
  if (path == "/bridge-framing") {
    std::string page = bridgeRecorderPage;
    page.insert(page.rfind("</body>"), framingPart);
    return page;
  }
  if (path == "/bridge-intruder") return std::string(bridgeIntruderPage);
  if (path == "/links") return std::string(linksPage);
  if (path == "/file-drop-folders") return std::string(fileDropFoldersPage);
  if (path == "/live-workspace") return liveWorkspacePage();
  return std::nullopt;
}

}  // namespace pelk::fakes
