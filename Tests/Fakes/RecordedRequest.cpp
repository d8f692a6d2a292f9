/*
 * Reads back parts of a recorded request: the path before any "?", and the value of the first
 * header whose name matches without regard to case.
 */
#include "Tests/Fakes/RecordedRequest.h"

#include <boost/beast/core/string.hpp>

namespace pelk::fakes {

std::string RecordedRequest::path() const { return target.substr(0, target.find('?')); }

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (boost::beast::iequals(key, name)) return value;
  }
  return std::nullopt;
}

}  // namespace pelk::fakes
