#pragma once

#include "Platform/Core/TaskLocal.h"
#include "Sources/Helpers/AnyJSON.h"

namespace pelk::helpers {

// The logger context of the current task (empty by default): merged into every library log
// record made inside it. Bound with withLoggerContext; child tasks inherit it.
class LibraryLoggerTaskLocal {
 public:
  // The process-wide task-local; never destroyed, since any thread may read it until exit.
  static const core::TaskLocal<JSONObject>& context();
};

}  // namespace pelk::helpers
