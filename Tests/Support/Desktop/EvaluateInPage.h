#pragma once

#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace pelk::test {

// Runs `script` in the view's main frame straight through WebKit (no origin guard of ours) and
// iterates GLib's default main context until WebKit answers. Returns the value as JSON text
// ("undefined" when it has no JSON form) or "error: " and WebKit's message when the script threw.
// A minute without an answer is a hang: the test fails and the answer is "error: no answer".
//
// Main thread only, and not from inside a main-executor job (its queue would not be drained).
std::string evaluateInPage(WebKitWebView* view, const std::string& script);

}  // namespace pelk::test
