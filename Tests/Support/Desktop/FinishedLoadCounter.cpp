/*
 * Connects a load-changed handler that increments count_ on each WEBKIT_LOAD_FINISHED, and
 * disconnects it in the destructor. Waiting iterates the main context until the count passes the
 * given value.
 */
#include "Tests/Support/Desktop/FinishedLoadCounter.h"

#include <webkit/webkit.h>

#include "Tests/Support/MainLoopWait.h"

namespace pelk::test {

FinishedLoadCounter::FinishedLoadCounter(WebKitWebView* view) : view_(view) {
  handler_ = g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                                if (event == WEBKIT_LOAD_FINISHED) ++*static_cast<int*>(data);
                              }),
                              &count_);
}

FinishedLoadCounter::~FinishedLoadCounter() { g_signal_handler_disconnect(view_, handler_); }

bool FinishedLoadCounter::waitForMoreThan(int before) {
  return iterateMainUntil([&] { return count_ > before; });
}

}  // namespace pelk::test
