#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pelk::http_types {

// A request method: any non-empty token, compared exactly (letter case counts, so "get" is not
// GET). Reached as HTTPRequest::Method.
//
// Thread-safety: a plain value.
class HTTPRequestMethod {
 public:
  // Nothing when `text` is empty or holds a byte that is not a token character.
  static std::optional<HTTPRequestMethod> make(std::string_view text);

  static const HTTPRequestMethod& get();
  static const HTTPRequestMethod& head();
  static const HTTPRequestMethod& post();
  static const HTTPRequestMethod& put();
  static const HTTPRequestMethod& delete_();
  static const HTTPRequestMethod& connect();
  static const HTTPRequestMethod& options();
  static const HTTPRequestMethod& trace();
  static const HTTPRequestMethod& patch();

  const std::string& rawValue() const noexcept { return rawValue_; }
  const std::string& description() const noexcept { return rawValue_; }

  bool operator==(const HTTPRequestMethod&) const = default;
  std::size_t hashValue() const noexcept { return std::hash<std::string>{}(rawValue_); }

 private:
  explicit HTTPRequestMethod(std::string rawValue) : rawValue_(std::move(rawValue)) {}

  std::string rawValue_;
};

}  // namespace pelk::http_types

template <>
struct std::hash<pelk::http_types::HTTPRequestMethod> {
  std::size_t operator()(const pelk::http_types::HTTPRequestMethod& method) const noexcept {
    return method.hashValue();
  }
};
