// The web-state clearing against a real WebKitGTK network session: the cookies a page of the
// service would have left behind, and those of other sites.
#include <gmock/gmock.h>
#include <webkit/webkit.h>

#include <set>

#include "Platform/Desktop/WebKitDataStore.h"
#include "Tests/Pelk/Account/AuthManagerTest.h"
#include "Tests/Support/Desktop/WebKitCookies.h"

namespace pelk::test {
namespace {

class WebStateClearingTest : public AuthManagerTest {
 protected:
  std::shared_ptr<desktop::WebDataStore> webDataStore() override {
    const auto data = home.dataHome() / "webkit";
    const auto cache = home.cacheHome() / "webkit";
    webKit = std::make_shared<desktop::WebKitDataStore>(webkit_network_session_new(data.c_str(), cache.c_str()));
    return webKit;
  }

  core::awaitable<void> addCookie(const char* domain) { return addWebKitCookie(webKit->networkSession(), "session", domain); }

  std::shared_ptr<desktop::WebKitDataStore> webKit;
};

TEST_F(WebStateClearingTest, SignOutRemovesTheServicesCookiesFromTheWebView) {
  useBackend("production");
  std::set<std::string> remaining;
  runMain([&]() -> core::awaitable<void> {
    co_await addCookie(".APP.PELK.DEV");
    co_await addCookie("127.0.0.1");
    co_await addCookie("clerk.pelk.dev");
    co_await addCookie("xapp.pelk.dev");  // ends with an entry, but not below it
    co_await addCookie("example.org");
    auth->signOut();
    co_await waitUntil([&] { return !authLog(true).empty() && authLog(true).back().starts_with("Cleared"); });
    for (const auto& cookie : co_await webKit->allCookies()) remaining.insert(cookie.domain);
  });
  EXPECT_EQ(remaining, (std::set<std::string>{"xapp.pelk.dev", "example.org"}));
}

}  // namespace
}  // namespace pelk::test
