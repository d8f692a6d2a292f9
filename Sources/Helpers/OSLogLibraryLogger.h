#pragma once

#include "Platform/Core/Logger.h"
#include "Sources/Helpers/LibraryLogger.h"

namespace pelk::helpers {

// A library logger that writes each record's description, never redacted, to the unified log:
// verbose as info, debug as debug, warning as notice (the platform's "default"), error as error.
// A record whose level the logger would drop is not rendered at all.
//
// Holds no mutable state: safe from any thread.
class OSLogLibraryLogger : public LibraryLogger {
 public:
  explicit OSLogLibraryLogger(core::Logger logger) : logger(std::move(logger)) {}

  using LibraryLogger::log;
  void log(const LibraryLogMessage& message) const override;

  const core::Logger logger;
};

}  // namespace pelk::helpers
