#include "Pelk/Workspace/BridgeRelayScripts.h"

namespace pelk {

// The page's later scripts may replace CustomEvent, dispatchEvent or Function.prototype's call,
// apply and bind, or put getters or a toJSON on Object.prototype or Array.prototype: the shim's
// own steps look nothing up that they could have changed. It keeps the functions the document
// started with, binds the dispatch once (calling a bound function looks nothing up), and gives the
// event's options no prototype to read "bubbles" or "composed" from. The message goes as it is:
// turning it into text here would ask its prototypes for a toJSON, and the relay's world copies
// it from its own properties only.
std::string BridgeRelayScripts::shim() {
  return R"js((function () {
  if (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.pelkBridge) return;
  var topDocument = document;
  var dispatch = Function.prototype.call.bind(EventTarget.prototype.dispatchEvent);
  var BridgeEvent = CustomEvent;
  var handler = Object.freeze({
    postMessage: function postMessage(message) {
      dispatch(topDocument, new BridgeEvent(')js" + std::string(eventName) + R"js(', { __proto__: null, detail: message }));
    }
  });
  Object.defineProperty(window, 'webkit', {
    value: Object.freeze({ messageHandlers: Object.freeze({ pelkBridge: handler }) }),
    enumerable: false,
    configurable: false,
    writable: false
  });
})();
)js";
}

// Runs where the page's scripts cannot: its `window.webkit` is the real one. Read from this world,
// the page's message is WebKit's copy of it (a structured clone: its own properties, no toJSON of
// anyone's), or null when it cannot be copied.
//
// The event is taken on the window, in the capture phase, where its way to the top document
// starts, by a listener added at document start, before any of the page's: it runs first and ends
// the event there, so the page's listeners do not see bridge messages go by. That keeps the
// page's own code from tripping over them; it guards nothing (see the header): document.open()
// removes this listener, and the page's world may post any message anyway.
std::string BridgeRelayScripts::relay() {
  return R"js((function () {
  var handler = window.webkit.messageHandlers.pelkBridge;
  var topDocument = document;
  window.addEventListener(')js" + std::string(eventName) + R"js(', function (event) {
    if (event.target !== topDocument) return;
    event.stopImmediatePropagation();
    var message = event.detail;
    handler.postMessage(message === undefined ? null : message);
  }, true);
})();
)js";
}

}  // namespace pelk
