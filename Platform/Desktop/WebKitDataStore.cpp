#include "Platform/Desktop/WebKitDataStore.h"

#include <webkit/webkit.h>

#include <exception>
#include <filesystem>
#include <memory>
#include <utility>

#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/Logger.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/TaskContinuation.h"

namespace pelk::desktop {
namespace {

const core::Logger& log() {
  static const core::Logger logger("com.pelk.desktop", "WebDataStore");
  return logger;
}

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

// Takes the error out of a finish call; logs it (web-data calls have no failure outcome for
// their callers, but a silent failure would hide why data stayed behind).
void logFailure(GError* error, const char* what) {
  if (!error) return;
  log().error("%{public}s failed: %{public}s", std::string_view(what), std::string_view(error->message));
  g_error_free(error);
}

// Starts a GIO asynchronous call whose callback resumes the awaiting task with `finish`'s result.
// The continuation travels as the callback's user data and is freed there.
template <class T, class Begin, class Finish>
core::awaitable<T> callAsync(Begin begin, Finish finish) {
  co_return co_await core::withContinuation<T>([&](core::TaskContinuation<T> continuation) {
    struct Call {
      core::TaskContinuation<T> continuation;
      Finish finish;
    };
    auto* call = new Call{std::move(continuation), std::move(finish)};
    begin(
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Call> call(static_cast<Call*>(data));
          if constexpr (std::is_void_v<T>) {
            call->finish(source, result);
            call->continuation.resume();
          } else {
            call->continuation.resume(call->finish(source, result));
          }
        },
        call);
  });
}

}  // namespace

std::shared_ptr<WebKitDataStore> WebKitDataStore::application() {
  PELK_ASSERT_MAIN();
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
    WebKitNetworkSession* session = webkit_network_session_new(data.c_str(), cache.c_str());
    webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(session),
                                                 (data / "cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    return std::make_shared<WebKitDataStore>(session);
  }();
  return store;
}

WebKitDataStore::WebKitDataStore(WebKitNetworkSession* session) : session_(session) {}

WebKitDataStore::~WebKitDataStore() {
  if (session_) g_object_unref(session_);
}

core::awaitable<std::vector<WebDataStore::Cookie>> WebKitDataStore::allCookies() {
  PELK_ASSERT_MAIN();
  WebKitCookieManager* manager = webkit_network_session_get_cookie_manager(session_);
  co_return co_await callAsync<std::vector<Cookie>>(
      [manager](GAsyncReadyCallback callback, gpointer data) {
        webkit_cookie_manager_get_all_cookies(manager, nullptr, callback, data);
      },
      [](GObject* source, GAsyncResult* result) {
        GError* error = nullptr;
        GList* list = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
        logFailure(error, "Reading cookies");
        std::vector<Cookie> cookies;
        for (GList* item = list; item; item = item->next) {
          auto* cookie = static_cast<SoupCookie*>(item->data);
          const char* domain = soup_cookie_get_domain(cookie);
          const char* path = soup_cookie_get_path(cookie);
          cookies.push_back(Cookie{soup_cookie_get_name(cookie), domain ? domain : "", path ? path : "",
                                   std::shared_ptr<void>(cookie, [](void* c) { soup_cookie_free(static_cast<SoupCookie*>(c)); })});
        }
        g_list_free(list);  // the cookies now belong to the handles
        return cookies;
      });
}

core::awaitable<void> WebKitDataStore::deleteCookie(const Cookie& cookie) {
  PELK_ASSERT_MAIN();
  if (!cookie.handle) co_return;
  WebKitCookieManager* manager = webkit_network_session_get_cookie_manager(session_);
  // The cookie is copied for the call, so the caller's handle may go away meanwhile.
  SoupCookie* copy = soup_cookie_copy(static_cast<SoupCookie*>(cookie.handle.get()));
  co_await callAsync<void>(
      [manager, copy](GAsyncReadyCallback callback, gpointer data) {
        webkit_cookie_manager_delete_cookie(manager, copy, nullptr, callback, data);
      },
      [copy](GObject* source, GAsyncResult* result) {
        GError* error = nullptr;
        webkit_cookie_manager_delete_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
        logFailure(error, "Deleting a cookie");
        soup_cookie_free(copy);
      });
}

core::awaitable<std::vector<WebDataStore::Record>> WebKitDataStore::fetchDataRecords(DataTypes types) {
  PELK_ASSERT_MAIN();
  WebKitWebsiteDataManager* manager = webkit_network_session_get_website_data_manager(session_);
  co_return co_await callAsync<std::vector<Record>>(
      [manager, types](GAsyncReadyCallback callback, gpointer data) {
        webkit_website_data_manager_fetch(manager, webKitTypes(types), nullptr, callback, data);
      },
      [](GObject* source, GAsyncResult* result) {
        GError* error = nullptr;
        GList* list = webkit_website_data_manager_fetch_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error);
        logFailure(error, "Reading website data");
        std::vector<Record> records;
        for (GList* item = list; item; item = item->next) {
          auto* data = static_cast<WebKitWebsiteData*>(item->data);
          const char* name = webkit_website_data_get_name(data);
          records.push_back(Record{name ? name : "", std::shared_ptr<void>(data, [](void* d) {
                                     webkit_website_data_unref(static_cast<WebKitWebsiteData*>(d));
                                   })});
        }
        g_list_free(list);  // the records now belong to the handles
        return records;
      });
}

core::awaitable<void> WebKitDataStore::removeData(DataTypes types, const std::vector<Record>& records) {
  PELK_ASSERT_MAIN();
  WebKitWebsiteDataManager* manager = webkit_network_session_get_website_data_manager(session_);
  // The list and its records stay referenced until the call has finished.
  auto held = std::make_shared<std::vector<Record>>(records);
  GList* list = nullptr;
  for (const auto& record : *held) {
    if (record.handle) list = g_list_prepend(list, record.handle.get());
  }
  // WebKit refuses an empty list outright (and never completes the call).
  if (!list) co_return;
  list = g_list_reverse(list);
  // Named before the co_await: g++ 12 destroys a lambda's captured shared_ptr twice when the
  // lambda is made inside the co_await expression.
  auto begin = [manager, types, list](GAsyncReadyCallback callback, gpointer data) {
    webkit_website_data_manager_remove(manager, webKitTypes(types), list, nullptr, callback, data);
  };
  auto finish = [held, list](GObject* source, GAsyncResult* result) {
    GError* error = nullptr;
    webkit_website_data_manager_remove_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error);
    logFailure(error, "Removing website data");
    g_list_free(list);
  };
  co_await callAsync<void>(std::move(begin), std::move(finish));
}

}  // namespace pelk::desktop
