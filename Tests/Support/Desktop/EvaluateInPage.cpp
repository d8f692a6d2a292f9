/*
 * Starts WebKit's asynchronous script evaluation, then iterates the main context until the
 * callback fills a shared optional. The result is turned into JSON text, or into an "error: "
 * message.
 */
#include "Tests/Support/Desktop/EvaluateInPage.h"

#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <memory>
#include <optional>

#include "Tests/Support/MainLoopWait.h"

namespace pelk::test {

std::string evaluateInPage(WebKitWebView* view, const std::string& script) {
  // Shared with the callback: after a hang WebKit may still answer once this frame is gone.
  using Answer = std::shared_ptr<std::optional<std::string>>;
  auto answer = std::make_shared<std::optional<std::string>>();
  // The callback owns a heap copy of the shared pointer and deletes it on its one call. The
  // optional therefore outlives this frame if the answer comes after the wait has given up.
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Answer> answer(static_cast<Answer*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (error) {
          **answer = std::string("error: ") + error->message;
          g_error_free(error);
          return;
        }
        gchar* text = jsc_value_to_json(value, 0);
        **answer = text ? text : "undefined";
        g_free(text);
        g_object_unref(value);
      },
      new Answer(answer));
  EXPECT_TRUE(iterateMainUntil([&] { return answer->has_value(); })) << "no answer to " << script;
  return answer->value_or("error: no answer");
}

}  // namespace pelk::test
