#pragma once

#include <exception>
#include <string>
#include <utility>

namespace pelk::issue_reporting {

// What an unimplemented closure of the throwing kind throws: the description its definer gave
// (possibly empty).
struct UnimplementedFailure : std::exception {
  std::string description;

  explicit UnimplementedFailure(std::string description = {}) : description(std::move(description)) {}
  const char* what() const noexcept override { return description.c_str(); }
};

}  // namespace pelk::issue_reporting
