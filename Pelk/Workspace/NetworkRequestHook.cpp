/*
 * Holds a page script that wraps fetch and XMLHttpRequest so that each completed request is posted
 * to the pelkBridge message handler as "networkRequestCompleted", with its method, URL, status and
 * duration in milliseconds.
 */
#include "Pelk/Workspace/NetworkRequestHook.h"

namespace pelk {

// A window flag keeps a second run from wrapping the wrappers again, and without the bridge
// handler nothing is wrapped. A failed fetch reports status 0 and rethrows. For XHR, open stores
// the method and URL on the request object, and send reports them on loadend. Any error from
// posting a report is swallowed.
const char* const NetworkRequestHook::script = R"js((function () {
  if (window.__PELK_NET_LOG_INSTALLED__) return;
  window.__PELK_NET_LOG_INSTALLED__ = true;

  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.pelkBridge;
  if (!handler) return;

  function report(method, url, status, duration) {
    try {
      handler.postMessage({
        type: 'networkRequestCompleted',
        payload: { method: method, url: url, statusCode: status, durationMs: Math.round(duration) }
      });
    } catch (e) {}
  }

  var originalFetch = window.fetch;
  window.fetch = function (input, init) {
    var method = (init && init.method) ? String(init.method).toUpperCase() : 'GET';
    var url = typeof input === 'string' ? input : (input instanceof Request ? input.url : String(input));
    var start = performance.now();
    return originalFetch.apply(this, arguments).then(function (response) {
      report(method, url, response.status, performance.now() - start);
      return response;
    }, function (error) {
      report(method, url, 0, performance.now() - start);
      throw error;
    });
  };

  var originalOpen = XMLHttpRequest.prototype.open;
  XMLHttpRequest.prototype.open = function (method, url) {
    this.__talvexMethod = method ? String(method).toUpperCase() : 'GET';
    this.__talvexURL = url;
    return originalOpen.apply(this, arguments);
  };

  var originalSend = XMLHttpRequest.prototype.send;
  XMLHttpRequest.prototype.send = function () {
    var xhr = this;
    var start = performance.now();
    xhr.addEventListener('loadend', function () {
      report(xhr.__talvexMethod || 'GET', xhr.__talvexURL || '', xhr.status, performance.now() - start);
    });
    return originalSend.apply(this, arguments);
  };
})();
)js";

}  // namespace pelk
