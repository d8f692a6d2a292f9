#include "Tests/Support/Desktop/WebKitCookies.h"

#include <webkit/webkit.h>

#include <memory>

#include "Platform/Core/TaskContinuation.h"

namespace pelk::test {

core::awaitable<void> addWebKitCookie(WebKitNetworkSession* session, std::string name, std::string domain) {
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

}  // namespace pelk::test
