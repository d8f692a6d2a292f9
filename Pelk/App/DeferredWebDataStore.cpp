#include "Pelk/App/DeferredWebDataStore.h"

#include <utility>

#include "Platform/Core/MainExecutor.h"

namespace pelk {

DeferredWebDataStore::DeferredWebDataStore(Provider provider) : provider_(std::move(provider)) {}

desktop::WebDataStore& DeferredWebDataStore::store() {
  PELK_ASSERT_MAIN();
  if (!store_) store_ = provider_();
  return *store_;
}

// Each operation hands over the store's own awaitable, so the store's work runs as it would
// without this in between.

core::awaitable<std::vector<desktop::WebDataStore::Cookie>> DeferredWebDataStore::allCookies() {
  return store().allCookies();
}

core::awaitable<void> DeferredWebDataStore::deleteCookie(const Cookie& cookie) { return store().deleteCookie(cookie); }

core::awaitable<std::vector<desktop::WebDataStore::Record>> DeferredWebDataStore::fetchDataRecords(DataTypes types) {
  return store().fetchDataRecords(types);
}

core::awaitable<void> DeferredWebDataStore::removeData(DataTypes types, const std::vector<Record>& records) {
  return store().removeData(types, records);
}

}  // namespace pelk
