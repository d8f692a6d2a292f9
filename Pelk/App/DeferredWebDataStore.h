#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "Platform/Desktop/WebDataStore.h"

namespace pelk {

// The application's web data store, asked for at its first use rather than when its users are
// made: making the authentication manager does not by itself bring WebKit's network session (and
// its folders) into being; the composition root decides when that happens.
//
// Thread-safety: main thread only, like every WebDataStore.
class DeferredWebDataStore final : public desktop::WebDataStore {
 public:
  using Provider = std::function<std::shared_ptr<desktop::WebDataStore>()>;

  explicit DeferredWebDataStore(Provider provider);

  core::awaitable<std::vector<Cookie>> allCookies() override;
  core::awaitable<void> deleteCookie(const Cookie& cookie) override;
  core::awaitable<std::vector<Record>> fetchDataRecords(DataTypes types) override;
  core::awaitable<void> removeData(DataTypes types, const std::vector<Record>& records) override;

 private:
  desktop::WebDataStore& store();

  Provider provider_;
  std::shared_ptr<desktop::WebDataStore> store_;
};

}  // namespace pelk
