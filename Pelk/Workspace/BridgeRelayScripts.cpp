#include "Pelk/Workspace/BridgeRelayScripts.h"

namespace pelk {

// The page's later scripts may replace JSON, CustomEvent or dispatchEvent: the shim keeps the
// ones the document started with.
std::string BridgeRelayScripts::shim() {
  return R"js((function () {
  if (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.pelkBridge) return;
  var topDocument = document;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var BridgeEvent = CustomEvent;
  var stringify = JSON.stringify;
  var handler = Object.freeze({
    postMessage: function postMessage(message) {
      var text = stringify(message);
      dispatch.call(topDocument, new BridgeEvent(')js" + std::string(eventName) + R"js(', { detail: text === undefined ? 'null' : text }));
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

// Runs where the page's scripts cannot: its `window.webkit` is the real one.
std::string BridgeRelayScripts::relay() {
  return R"js((function () {
  var handler = window.webkit.messageHandlers.pelkBridge;
  document.addEventListener(')js" + std::string(eventName) + R"js(', function (event) {
    if (typeof event.detail !== 'string') return;
    var message;
    try {
      message = JSON.parse(event.detail);
    } catch (e) {
      return;
    }
    handler.postMessage(message);
  });
})();
)js";
}

}  // namespace pelk
