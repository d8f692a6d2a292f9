#pragma once

#include <memory>
#include <vector>

#include "Platform/Core/GLibOwners.h"
#include "Platform/Desktop/WebDataStore.h"

typedef struct _WebKitNetworkSession WebKitNetworkSession;

namespace pelk::desktop {

// The application's one persistent WebKitGTK network session (data under
// $XDG_DATA_HOME/pelk-desktop/webkit, cache under $XDG_CACHE_HOME/pelk-desktop/webkit, cookies
// kept in that data folder), and its website data through the session's data and cookie
// managers. Every web view of the application uses networkSession(), so what is cleared here is
// what the page sees.
//
// Thread-safety: main thread only. Calls go to WebKit's network process and complete on the
// main loop; they have no time-out of their own (WebKit gives them none).
class WebKitDataStore final : public WebDataStore {
 public:
  // The application's session, made on first use.
  static std::shared_ptr<WebKitDataStore> application();

  // Owns one reference of `session`.
  explicit WebKitDataStore(WebKitNetworkSession* session);
  ~WebKitDataStore() override;
  WebKitDataStore(const WebKitDataStore&) = delete;
  WebKitDataStore& operator=(const WebKitDataStore&) = delete;

  WebKitNetworkSession* networkSession() const noexcept { return session_.get(); }

  core::awaitable<std::vector<Cookie>> allCookies() override;
  core::awaitable<void> deleteCookie(const Cookie& cookie) override;
  core::awaitable<std::vector<Record>> fetchDataRecords(DataTypes types) override;
  core::awaitable<void> removeData(DataTypes types, const std::vector<Record>& records) override;

 private:
  core::GObjectRef<WebKitNetworkSession> session_;
};

}  // namespace pelk::desktop
