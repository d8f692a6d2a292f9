/*
 * Implements the website-data store over one WebKitGTK network session: application() builds that
 * session once, with data and cache folders under the user's data and cache homes and cookies in
 * an SQLite file. Each operation passes gioAsync a start lambda that begins one cookie-manager or
 * website-data-manager call and a finish lambda that collects its result and logs any error. No
 * operation reports failure to its caller, so a failed read yields whatever list WebKit returned,
 * possibly empty.
 */
#include "Platform/Desktop/WebKitDataStore.h"

#include <webkit/webkit.h>

#include <exception>
#include <filesystem>
#include <memory>
#include <utility>

#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/GLibOwners.h"
#include "Platform/Core/GioAsync.h"
#include "Platform/Core/Logger.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Paths.h"

namespace pelk::desktop {
namespace {

const core::Logger& log() {
  static const core::Logger logger("com.pelk.desktop", "WebDataStore");
  return logger;
}

// Maps each known bit to WebKit's flag one at a time, so bits outside the six kinds are dropped;
// e.g. cookies|diskCache (1|16 = 17) becomes COOKIES|DISK_CACHE.
WebKitWebsiteDataTypes webKitTypes(WebDataStore::DataTypes types) {
  unsigned result = 0;
  if (types & WebDataStore::cookies) result |= WEBKIT_WEBSITE_DATA_COOKIES;
  if (types & WebDataStore::localStorage) result |= WEBKIT_WEBSITE_DATA_LOCAL_STORAGE;
  if (types & WebDataStore::sessionStorage) result |= WEBKIT_WEBSITE_DATA_SESSION_STORAGE;
  if (types & WebDataStore::indexedDBDatabases) result |= WEBKIT_WEBSITE_DATA_INDEXEDDB_DATABASES;
  if (types & WebDataStore::diskCache) result |= WEBKIT_WEBSITE_DATA_DISK_CACHE;
  if (types & WebDataStore::memoryCache) result |= WEBKIT_WEBSITE_DATA_MEMORY_CACHE;
  return static_cast<WebKitWebsiteDataTypes>(result);
}

// Web-data calls have no failure outcome for their callers. Their errors are logged (a silent
// failure would hide why data stayed behind), and they are given no cancellable: they run to
// their end whatever happens to the awaiting task, since a clearing cut short leaves data behind.
void logFailure(const core::GErrorOwner& error, const char* what) {
  // An unset error means the call succeeded, so nothing is logged.
  if (!error) return;
  log().error("%{public}s failed: %{public}s", std::string_view(what), std::string_view(error.message()));
}

}  // namespace

std::shared_ptr<WebKitDataStore> WebKitDataStore::application() {
  PELK_ASSERT_MAIN();
  // The lambda runs only on the first call; every later call returns the same store, which lives
  // until the process ends.
  static const auto store = [] {
    const auto data = core::Paths::dataHome() / "pelk-desktop" / "webkit";
    const auto cache = core::Paths::cacheHome() / "pelk-desktop" / "webkit";
    // The folders hold the user's cookies and site data: owner only when we create them.
    try {
      core::AtomicFile::createFolders(data);
      core::AtomicFile::createFolders(cache);
    } catch (const std::exception& error) {
      log().error("Cannot create the web data folders: %{public}s", std::string_view(error.what()));
    }
    // The new session's reference is adopted by the constructor, not added to.
    WebKitNetworkSession* session = webkit_network_session_new(data.c_str(), cache.c_str());
    // Cookies go to an SQLite file inside the data folder, beside the other site data.
    webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(session),
                                                 (data / "cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    return std::make_shared<WebKitDataStore>(session);
  }();
  return store;
}

// adopt takes over the caller's reference without adding one, as the header's "owns one reference"
// says.
WebKitDataStore::WebKitDataStore(WebKitNetworkSession* session)
    : session_(core::GObjectRef<WebKitNetworkSession>::adopt(session)) {}

WebKitDataStore::~WebKitDataStore() = default;

core::awaitable<std::vector<WebDataStore::Cookie>> WebKitDataStore::allCookies() {
  PELK_ASSERT_MAIN();
  WebKitCookieManager* manager = webkit_network_session_get_cookie_manager(session_.get());
  // The GCancellable gioAsync offers is ignored and nullptr passed (see logFailure).
  auto start = [manager](GCancellable*, GAsyncReadyCallback callback, gpointer data) {
    webkit_cookie_manager_get_all_cookies(manager, nullptr, callback, data);
  };
  auto finish = [](GObject* source, GAsyncResult* result, GError**) {
    core::GErrorOwner error;
    // GListLinks frees only the list links; each cookie is handed below to a Cookie's shared_ptr,
    // whose deleter frees it.
    const core::GListLinks list(
        webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, error.out()));
    logFailure(error, "Reading cookies");
    std::vector<Cookie> cookies;
    // The cookies belong to the handles; the links go with `list`.
    for (GList* item = list.get(); item; item = item->next) {
      auto* cookie = static_cast<SoupCookie*>(item->data);
      const char* domain = soup_cookie_get_domain(cookie);
      const char* path = soup_cookie_get_path(cookie);
      // A missing domain or path becomes an empty string, since std::string cannot be built from a
      // null pointer.
      cookies.push_back(Cookie{soup_cookie_get_name(cookie), domain ? domain : "", path ? path : "",
                               std::shared_ptr<void>(cookie, [](void* c) { soup_cookie_free(static_cast<SoupCookie*>(c)); })});
    }
    return cookies;
  };
  co_return co_await core::gioAsync<std::vector<Cookie>>(std::move(start), std::move(finish));
}

core::awaitable<void> WebKitDataStore::deleteCookie(const Cookie& cookie) {
  PELK_ASSERT_MAIN();
  // A cookie without a handle has nothing to name to WebKit, so the call returns at once.
  if (!cookie.handle) co_return;
  WebKitCookieManager* manager = webkit_network_session_get_cookie_manager(session_.get());
  // A copy for the call, so the caller's handle may go away meanwhile.
  const core::GOwned<SoupCookie, soup_cookie_free> copy(soup_cookie_copy(static_cast<SoupCookie*>(cookie.handle.get())));
  // start captures only the raw pointer; `copy` lives until the co_await ends, which keeps it
  // valid for WebKit.
  SoupCookie* doomed = copy.get();
  auto start = [manager, doomed](GCancellable*, GAsyncReadyCallback callback, gpointer data) {
    webkit_cookie_manager_delete_cookie(manager, doomed, nullptr, callback, data);
  };
  auto finish = [](GObject* source, GAsyncResult* result, GError**) {
    core::GErrorOwner error;
    webkit_cookie_manager_delete_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, error.out());
    logFailure(error, "Deleting a cookie");
  };
  co_await core::gioAsync<void>(std::move(start), std::move(finish));
}

core::awaitable<std::vector<WebDataStore::Record>> WebKitDataStore::fetchDataRecords(DataTypes types) {
  PELK_ASSERT_MAIN();
  WebKitWebsiteDataManager* manager = webkit_network_session_get_website_data_manager(session_.get());
  // `types` is captured by value and converted to WebKit's flags only when the call starts.
  auto start = [manager, types](GCancellable*, GAsyncReadyCallback callback, gpointer data) {
    webkit_website_data_manager_fetch(manager, webKitTypes(types), nullptr, callback, data);
  };
  auto finish = [](GObject* source, GAsyncResult* result, GError**) {
    core::GErrorOwner error;
    const core::GListLinks list(
        webkit_website_data_manager_fetch_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, error.out()));
    logFailure(error, "Reading website data");
    std::vector<Record> records;
    // The records belong to the handles; the links go with `list`.
    for (GList* item = list.get(); item; item = item->next) {
      auto* data = static_cast<WebKitWebsiteData*>(item->data);
      const char* name = webkit_website_data_get_name(data);
      // Each record keeps WebKit's reference to its WebKitWebsiteData; the deleter drops it when
      // the last copy of the handle goes.
      records.push_back(Record{name ? name : "", std::shared_ptr<void>(data, [](void* d) {
                                 webkit_website_data_unref(static_cast<WebKitWebsiteData*>(d));
                               })});
    }
    return records;
  };
  co_return co_await core::gioAsync<std::vector<Record>>(std::move(start), std::move(finish));
}

core::awaitable<void> WebKitDataStore::removeData(DataTypes types, const std::vector<Record>& records) {
  PELK_ASSERT_MAIN();
  WebKitWebsiteDataManager* manager = webkit_network_session_get_website_data_manager(session_.get());
  // The records stay referenced, and the list of them alive, until the call has finished.
  const std::vector<Record> held = records;
  core::GListLinks list;
  // Walking backward while prepending keeps the caller's order at constant cost per step; records
  // without a handle are skipped, e.g. A, (none), C gives the list A, C.
  for (auto record = held.rbegin(); record != held.rend(); ++record) {
    // g_list_prepend returns a new head, so the old head is released first and the new one taken
    // back into `list`.
    if (record->handle) list.reset(g_list_prepend(list.release(), record->handle.get()));
  }
  // WebKit refuses an empty list outright (and never completes the call).
  if (!list) co_return;
  // `list` outlives the co_await below, so this pointer stays valid until WebKit has finished.
  GList* doomed = list.get();
  auto start = [manager, types, doomed](GCancellable*, GAsyncReadyCallback callback, gpointer data) {
    webkit_website_data_manager_remove(manager, webKitTypes(types), doomed, nullptr, callback, data);
  };
  auto finish = [](GObject* source, GAsyncResult* result, GError**) {
    core::GErrorOwner error;
    webkit_website_data_manager_remove_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, error.out());
    logFailure(error, "Removing website data");
  };
  co_await core::gioAsync<void>(std::move(start), std::move(finish));
}

}  // namespace pelk::desktop
