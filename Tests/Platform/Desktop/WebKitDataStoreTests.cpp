// The website data of a real WebKitGTK network session (in a throw-away home), through the
// store the sign-out clearing uses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Platform/Desktop/WebKitDataStore.h"
#include "Tests/Support/Desktop/WebKitCookies.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Support/TemporaryHome.h"

namespace pelk::test {
namespace {

using desktop::WebDataStore;
using desktop::WebKitDataStore;
using ::testing::UnorderedElementsAre;

// Google Test makes a new fixture for each test, so each test gets its own TemporaryHome, and its
// WebKit data and cache folders start empty.
class WebKitDataStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto data = home.dataHome() / "webkit";
    const auto cache = home.cacheHome() / "webkit";
    // The store wraps this session, and addCookie writes through the same session, so the cookies
    // a test adds are the ones the store lists.
    store = std::make_shared<WebKitDataStore>(webkit_network_session_new(data.c_str(), cache.c_str()));
  }

  // Stores a cookie through WebKit's own cookie manager, as a page would have.
  core::awaitable<void> addCookie(const char* name, const char* domain) {
    return addWebKitCookie(store->networkSession(), name, domain);
  }

  // Keeps only each cookie's domain, in a set, so the comparisons below ignore order and
  // duplicates.
  core::awaitable<std::set<std::string>> cookieDomains() {
    std::set<std::string> domains;
    for (const auto& cookie : co_await store->allCookies()) domains.insert(cookie.domain);
    co_return domains;
  }

  // home is declared before store, so store is destroyed first, while the folders its session
  // points into still exist.
  TemporaryHome home;
  std::shared_ptr<WebKitDataStore> store;
};

TEST_F(WebKitDataStoreTest, CookiesAndSiteRecordsAreListedAndRemoved) {
  runMain([this]() -> core::awaitable<void> {
    co_await addCookie("a", "app.example.test");
    // The leading dot is kept in the listed domain, as the expected "b@.other.example.test" shows.
    co_await addCookie("b", ".other.example.test");
    co_await addCookie("c", "keep.test");

    const auto cookies = co_await store->allCookies();
    std::set<std::string> names;
    for (const auto& cookie : cookies) names.insert(cookie.name + "@" + cookie.domain);
    EXPECT_EQ(names, (std::set<std::string>{"a@app.example.test", "b@.other.example.test", "c@keep.test"}));

    const auto doomed = std::find_if(cookies.begin(), cookies.end(), [](const auto& c) { return c.name == "a"; });
    // The cookie passed in is the very object allCookies returned, so deleteCookie receives the
    // name and domain exactly as the store reports them.
    co_await store->deleteCookie(*doomed);
    const auto afterDelete = co_await cookieDomains();
    EXPECT_EQ(afterDelete, (std::set<std::string>{".other.example.test", "keep.test"}));

    // Records are grouped by site: app.example.test and .other.example.test both belong to
    // example.test, so three cookies give two records.
    const auto records = co_await store->fetchDataRecords(WebDataStore::cookies | WebDataStore::localStorage);
    std::vector<std::string> sites;
    for (const auto& record : records) sites.push_back(record.displayName);
    // Sites are named by their registrable domain.
    EXPECT_THAT(sites, UnorderedElementsAre("example.test", "keep.test"));

    // Only the example.test record is removed, and with it both of that site's remaining cookies;
    // keep.test is not passed, so its cookie stays.
    std::vector<WebDataStore::Record> other;
    std::copy_if(records.begin(), records.end(), std::back_inserter(other),
                 [](const auto& r) { return r.displayName == "example.test"; });
    const std::vector<WebDataStore::Record> none;
    co_await store->removeData(WebDataStore::cookies, none);  // nothing to remove is no call at all
    co_await store->removeData(WebDataStore::cookies, other);
    const auto afterRemove = co_await cookieDomains();
    EXPECT_EQ(afterRemove, (std::set<std::string>{"keep.test"}));
  });
}

}  // namespace
}  // namespace pelk::test
