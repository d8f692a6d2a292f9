#pragma once

namespace pelk {

// The script that reports each request the page makes through fetch or XMLHttpRequest to the
// native side, as the bridge message {"type": "networkRequestCompleted", "payload": {method, url,
// statusCode, durationMs}} (statusCode 0 when the request failed at network level). It installs
// itself once per page, and wraps nothing in a page without the "pelkBridge" handler. Methods
// come from fetch's init only (a Request's own method counts as "GET"), URLs are reported as the
// page gave them.
//
// Thread-safety: a constant.
class NetworkRequestHook {
 public:
  static const char* const script;
};

}  // namespace pelk
