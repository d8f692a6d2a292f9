#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Core/Asio.h"

namespace pelk::desktop {

// The web view's website data: cookies and per-site storage of the application's one persistent
// network session (WebKitDataStore is the real one; unit tests hand their users a double).
//
// Thread-safety: main thread only; each operation completes on the main thread.
class WebDataStore {
 public:
  // Bit set of kinds of website data.
  enum DataType : std::uint32_t {
    cookies = 1u << 0,
    localStorage = 1u << 1,
    sessionStorage = 1u << 2,
    indexedDBDatabases = 1u << 3,
    diskCache = 1u << 4,
    memoryCache = 1u << 5,
  };
  using DataTypes = std::uint32_t;

  struct Cookie {
    std::string name;
    std::string domain;
    std::string path;
    std::shared_ptr<void> handle;  // the implementation's own cookie object
  };

  // The data one site holds, named as the store names sites: WebKit names them by registrable
  // domain ("example.com" for the data of "app.example.com"), loopback hosts by themselves.
  struct Record {
    std::string displayName;
    std::shared_ptr<void> handle;  // the implementation's own record object
  };

  virtual ~WebDataStore() = default;

  virtual core::awaitable<std::vector<Cookie>> allCookies() = 0;
  virtual core::awaitable<void> deleteCookie(const Cookie& cookie) = 0;
  virtual core::awaitable<std::vector<Record>> fetchDataRecords(DataTypes types) = 0;
  virtual core::awaitable<void> removeData(DataTypes types, const std::vector<Record>& records) = 0;

  // The application's store (WebKitDataStore::application()), made on first use on the main
  // thread.
  static std::shared_ptr<WebDataStore> shared();
};

}  // namespace pelk::desktop
