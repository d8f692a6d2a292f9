#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace pelk::core {

// A value read from outside data (JSON, a keyed form) that does not fit the type asked for.
// what() is the debug description, the fixed text callers and tests compare.
class DecodingError : public std::runtime_error {
 public:
  enum class Kind { typeMismatch, valueNotFound, keyNotFound, dataCorrupted };

  DecodingError(Kind kind, std::vector<std::string> codingPath, std::string debugDescription)
      : std::runtime_error(debugDescription),
        kind_(kind),
        codingPath_(std::move(codingPath)),
        debugDescription_(std::move(debugDescription)) {}

  static DecodingError dataCorrupted(std::vector<std::string> codingPath, std::string debugDescription) {
    return DecodingError(Kind::dataCorrupted, std::move(codingPath), std::move(debugDescription));
  }

  Kind kind() const noexcept { return kind_; }
  // The keys (and array positions, as decimal text) from the top value down to the failing one.
  const std::vector<std::string>& codingPath() const noexcept { return codingPath_; }
  const std::string& debugDescription() const noexcept { return debugDescription_; }

 private:
  Kind kind_;
  std::vector<std::string> codingPath_;
  std::string debugDescription_;
};

// A value that cannot be written as the format asks (a NaN or infinite number as JSON).
class EncodingError : public std::runtime_error {
 public:
  EncodingError(std::vector<std::string> codingPath, std::string debugDescription)
      : std::runtime_error(debugDescription), codingPath_(std::move(codingPath)) {}

  const std::vector<std::string>& codingPath() const noexcept { return codingPath_; }

 private:
  std::vector<std::string> codingPath_;
};

}  // namespace pelk::core
