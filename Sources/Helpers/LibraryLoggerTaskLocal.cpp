/*
 * Gives every caller the same task-local, built on first call and never freed.
 */
#include "Sources/Helpers/LibraryLoggerTaskLocal.h"

namespace pelk::helpers {

const core::TaskLocal<JSONObject>& LibraryLoggerTaskLocal::context() {
  static const auto* const local = new core::TaskLocal<JSONObject>();
  return *local;
}

}  // namespace pelk::helpers
