#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace pelk::realtime {

// The realtime client's own error: reaches callers from subscription and the HTTP broadcast.
// what() is the description, or "" when there is none.
class RealtimeError : public std::runtime_error {
 public:
  explicit RealtimeError(std::optional<std::string> errorDescription)
      : std::runtime_error(errorDescription.value_or("")), errorDescription_(std::move(errorDescription)) {}

  const std::optional<std::string>& errorDescription() const noexcept { return errorDescription_; }

 private:
  std::optional<std::string> errorDescription_;
};

}  // namespace pelk::realtime
