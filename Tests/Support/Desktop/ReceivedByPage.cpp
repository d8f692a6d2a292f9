/*
 * Reads the recorder page's window.received through evaluateInPage and parses it as JSON.
 */
#include "Tests/Support/Desktop/ReceivedByPage.h"

#include <string>

#include "Tests/Support/Desktop/EvaluateInPage.h"

namespace pelk::test {

nlohmann::json receivedByPage(WebKitWebView* view) {
  const std::string text = evaluateInPage(view, "JSON.stringify(window.received ?? null)");
  if (text.rfind("error: ", 0) == 0) return text;
  // The text is parsed twice because the reply is a JSON string whose contents are the stringified
  // value.
  return nlohmann::json::parse(nlohmann::json::parse(text).get<std::string>());
}

}  // namespace pelk::test
