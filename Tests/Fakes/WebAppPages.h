#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelk::fakes {

// The pages of the fake web application:
//   "/", "/welcome"     the web application's first page: keeps what it found of the desktop client
//                       (window.__PELK_NATIVE__, isNativeApp, __PELK_AUTH_TOKEN__, document.cookie,
//                       the user agent) in window.seen and shows it, then makes one fetch and one
//                       XMLHttpRequest ("get") to "/welcome-probe?via=fetch|xhr" (404)
//   "/bridge-recorder"  the bridge's far end: defines window.__PELK_BRIDGE__, keeps each message it
//                       receives in window.received and lists it on the page under the page's
//                       origin, and posts {"type": "bridgeReady"} to the "pelkBridge" handler when
//                       the view has one
//   "/bridge-framing"   the recorder, framing the address in its query's "frame" (another site's
//                       page); keeps that frame's {intruderReady} and {intruderReport} messages in
//                       window.intruderReady and window.intruderReport
//   "/bridge-intruder"  another site's frame: on {intrude: [messages]} from its parent it tries to
//                       post each to the parent's bridge (its own "pelkBridge" handler, a DOM event
//                       named by its query's "event" into the parent's document, window messages)
//                       and answers {intruderReport: [{type, handler, event, window}]}, each way's
//                       outcome "posted" or the error's name
//   "/links"            links out of the application: to a foreign host ("#foreign"), within it
//                       ("#inside"), a button that opens a new window ("#popup") and a link to
//                       "/files/report.txt" ("#attachment"; the test scripts that reply)
//   "/file-drop-folders" elements marked with "data-file-drop-folder-path" at fixed places (nested,
//                       empty, none), for the drop's hit-test
//   "/live-workspace"   the bridge recorder that also keeps a request to "/live-workspace/stream"
//                       open while it lives (the test holds it unanswered), so the page's end shows
//                       at the service as that connection closing
//
// Further test pages of the web application (bridge scripts that answer the native side) belong
// here too, as further paths of page().
class WebAppPages {
 public:
  // The HTML of the page at that path (no query), or absent when there is none.
  static std::optional<std::string> page(std::string_view path);
};

}  // namespace pelk::fakes
