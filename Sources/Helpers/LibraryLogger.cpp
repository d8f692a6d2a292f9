#include "Sources/Helpers/LibraryLogger.h"

#include <chrono>

#include "Sources/Helpers/LibraryLoggerTaskLocal.h"

namespace pelk::helpers {

LibraryLogMessage LibraryLogger::makeRecord(LibraryLogLevel level, std::string message, JSONObject context,
                                            LogCallSite where) {
  // The first non-empty piece of the file identifier split at "/".
  std::string_view fileID = where.fileID;
  const auto start = fileID.find_first_not_of('/');
  std::string_view system = start == std::string_view::npos ? std::string_view() : fileID.substr(start);
  system = system.substr(0, system.find('/'));

  // The task's context wins over the caller's on a key both hold.
  for (auto& [key, value] : LibraryLoggerTaskLocal::context().get()) context.insert_or_assign(key, std::move(value));

  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return LibraryLogMessage{std::string(system),
                           level,
                           std::move(message),
                           std::string(fileID),
                           std::string(where.function),
                           where.line,
                           std::chrono::duration<double>(now).count(),
                           std::move(context)};
}

}  // namespace pelk::helpers
