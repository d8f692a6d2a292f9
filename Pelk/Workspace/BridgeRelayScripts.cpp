#include "Pelk/Workspace/BridgeRelayScripts.h"

namespace pelk {

// The page's later scripts may replace JSON, CustomEvent, dispatchEvent or Function.prototype's
// call, apply and bind, or put getters on Object.prototype: the shim's own steps look nothing up
// that they could have changed. It keeps the functions the document started with, binds the
// dispatch once (calling a bound function looks nothing up), and gives the event's options no
// prototype to read "bubbles" or "composed" from. The message itself is the page's own object.
std::string BridgeRelayScripts::shim() {
  return R"js((function () {
  if (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.pelkBridge) return;
  var topDocument = document;
  var dispatch = Function.prototype.call.bind(EventTarget.prototype.dispatchEvent);
  var BridgeEvent = CustomEvent;
  var stringify = JSON.stringify;
  var handler = Object.freeze({
    postMessage: function postMessage(message) {
      var text = stringify(message);
      dispatch(topDocument, new BridgeEvent(')js" + std::string(eventName) + R"js(', { __proto__: null, detail: text === undefined ? 'null' : text }));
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
