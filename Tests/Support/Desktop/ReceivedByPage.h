#pragma once

#include <nlohmann/json.hpp>

typedef struct _WebKitWebView WebKitWebView;

namespace pelk::test {

// What the fake service's bridge recorder page in the view has received (its window.received,
// each message as the page got it), read straight through WebKit. Null when the page is no
// recorder; the error's text ("error: ...") as a JSON string when the reading script threw or got
// no answer. Same calling rules as evaluateInPage.
nlohmann::json receivedByPage(WebKitWebView* view);

}  // namespace pelk::test
