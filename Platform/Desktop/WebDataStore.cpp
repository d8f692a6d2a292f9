#include "Platform/Desktop/WebDataStore.h"

#include "Platform/Core/MainExecutor.h"
#include "Platform/Desktop/WebKitDataStore.h"

namespace pelk::desktop {
namespace {

// Main thread only, like the store itself.
std::shared_ptr<WebDataStore>& sharedSlot() {
  static std::shared_ptr<WebDataStore> store;
  return store;
}

}  // namespace

std::shared_ptr<WebDataStore> WebDataStore::shared() {
  PELK_ASSERT_MAIN();
  auto& slot = sharedSlot();
  if (!slot) slot = WebKitDataStore::application();
  return slot;
}

void WebDataStore::setShared(std::shared_ptr<WebDataStore> store) {
  PELK_ASSERT_MAIN();
  sharedSlot() = std::move(store);
}

}  // namespace pelk::desktop
