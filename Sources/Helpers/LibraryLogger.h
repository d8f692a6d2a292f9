#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include "Sources/Helpers/AnyJSON.h"
#include "Sources/Helpers/LibraryLogMessage.h"
#include "Sources/Helpers/LogCallSite.h"

namespace pelk::helpers {

// The client libraries' log: what an embedding application supplies to see their records.
// When none is supplied nothing is logged.
//
// Thread-safety: implementations of log(message) are called from whichever thread or task logs
// and must be safe to call from any of them.
class LibraryLogger {
 public:
  virtual ~LibraryLogger() = default;

  virtual void log(const LibraryLogMessage& message) const = 0;

  // Builds a record on the calling thread and hands it to log(message): `message` is text or a
  // function giving text (called once); the record's context is `context` with the task's logger
  // context (LibraryLoggerTaskLocal) merged over it; the location is the caller's.
  template <class Message>
  void log(LibraryLogLevel level, Message&& message, JSONObject context = {},
           LogCallSite where = LogCallSite::current()) const {
    if constexpr (std::is_invocable_v<Message&>) {
      log(makeRecord(level, std::string(message()), std::move(context), where));
    } else {
      log(makeRecord(level, std::string(std::forward<Message>(message)), std::move(context), where));
    }
  }

  template <class Message>
  void verbose(Message&& message, JSONObject context = {}, LogCallSite where = LogCallSite::current()) const {
    log(LibraryLogLevel::verbose, std::forward<Message>(message), std::move(context), where);
  }
  template <class Message>
  void debug(Message&& message, JSONObject context = {}, LogCallSite where = LogCallSite::current()) const {
    log(LibraryLogLevel::debug, std::forward<Message>(message), std::move(context), where);
  }
  template <class Message>
  void warning(Message&& message, JSONObject context = {}, LogCallSite where = LogCallSite::current()) const {
    log(LibraryLogLevel::warning, std::forward<Message>(message), std::move(context), where);
  }
  template <class Message>
  void error(Message&& message, JSONObject context = {}, LogCallSite where = LogCallSite::current()) const {
    log(LibraryLogLevel::error, std::forward<Message>(message), std::move(context), where);
  }

  // The record the helpers above log (the current wall-clock time as its timestamp).
  static LibraryLogMessage makeRecord(LibraryLogLevel level, std::string message, JSONObject context,
                                      LogCallSite where);
};

}  // namespace pelk::helpers
