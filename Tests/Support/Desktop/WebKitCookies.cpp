/*
 * Two helpers that work through a WebKit network session's cookie manager. One adds a cookie as a
 * coroutine that resumes from WebKit's async callback. The other sends a cookie query and iterates
 * the main loop until it is answered. Each one passes its state to the C callback through a heap
 * object that the callback takes ownership of.
 */
#include "Tests/Support/Desktop/WebKitCookies.h"

#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <memory>

#include "Platform/Core/TaskContinuation.h"
#include "Tests/Support/MainLoopWait.h"

namespace pelk::test {

core::awaitable<void> addWebKitCookie(WebKitNetworkSession* session, std::string name, std::string domain) {
  // The cookie's max-age is 3600 seconds. It is freed only after the add has completed and the
  // coroutine has resumed.
  SoupCookie* cookie = soup_cookie_new(name.c_str(), "value", domain.c_str(), "/", 3600);
  WebKitCookieManager* manager = webkit_network_session_get_cookie_manager(session);
  co_await core::withContinuation<void>([&](core::TaskContinuation<void> continuation) {
    webkit_cookie_manager_add_cookie(
        manager, cookie, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<core::TaskContinuation<void>> resume(static_cast<core::TaskContinuation<void>*>(data));
          webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
          resume->resume();
        },
        new core::TaskContinuation<void>(std::move(continuation)));
  });
  soup_cookie_free(cookie);
}

void settleCookieStore(WebKitNetworkSession* session) {
  WebKitCookieManager* manager = webkit_network_session_get_cookie_manager(session);
  // Shared with the callback: after a hang WebKit may still answer once this frame is gone.
  auto answered = std::make_shared<bool>(false);
  webkit_cookie_manager_get_cookies(
      manager, "http://127.0.0.1/", nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<bool>> answered(static_cast<std::shared_ptr<bool>*>(data));
        GList* cookies = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
        // The returned cookies are not needed; only the fact that the query finished matters.
        g_list_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
        **answered = true;
      },
      new std::shared_ptr<bool>(answered));
  // iterateMainUntil runs the default context so that the callback can fire. A false result
  // records a non-fatal failure, and the function still returns.
  EXPECT_TRUE(iterateMainUntil([&] { return *answered; })) << "the cookie store did not answer";
}

}  // namespace pelk::test
