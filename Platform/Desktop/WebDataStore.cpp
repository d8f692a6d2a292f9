/*
 * Hands out WebKitDataStore's one application store as the shared WebDataStore, on the main thread
 * only.
 */
#include "Platform/Desktop/WebDataStore.h"

#include "Platform/Core/MainExecutor.h"
#include "Platform/Desktop/WebKitDataStore.h"

namespace pelk::desktop {

std::shared_ptr<WebDataStore> WebDataStore::shared() {
  PELK_ASSERT_MAIN();
  return WebKitDataStore::application();
}

}  // namespace pelk::desktop
