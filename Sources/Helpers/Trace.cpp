/*
 * Turns a captured failure into log text: a std::exception's what(), otherwise "unknown error".
 */
#include "Sources/Helpers/Trace.h"

namespace pelk::helpers::detail {

std::string describeFailure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace pelk::helpers::detail
