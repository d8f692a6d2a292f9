#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "Sources/HTTPTypes/StandardStatuses.def"

namespace pelk::http_types {

// A response status: a code from 0 to 999 and a reason phrase. Statuses compare and hash by code
// alone. Reached as HTTPResponse::Status.
//
// Thread-safety: a plain value.
class HTTPResponseStatus {
 public:
  enum class Kind { invalid, informational, successful, redirection, clientError, serverError };

  // A code outside 0 to 999 is fatal. A phrase with characters a status line cannot carry is
  // made legal (each such character, and each run of bytes that is not UTF-8, becomes a space),
  // never refused.
  HTTPResponseStatus(int code, std::string_view reasonPhrase = {});

#define PELK_DECLARE_STATUS(identifier, code, phrase) static const HTTPResponseStatus& identifier();
  PELK_STANDARD_STATUSES(PELK_DECLARE_STATUS)
#undef PELK_DECLARE_STATUS

  int code() const noexcept { return code_; }
  const std::string& reasonPhrase() const noexcept { return reasonPhrase_; }
  Kind kind() const noexcept;

  // The code, a space, the phrase.
  std::string description() const;

  // Acceptable as it stands: HTAB, SP, visible ASCII and bytes of 0x80 and above only.
  static bool isAcceptableReasonPhrase(std::string_view phrase) noexcept;
  static std::string legalisedReasonPhrase(std::string_view phrase);

  bool operator==(const HTTPResponseStatus& other) const noexcept { return code_ == other.code_; }
  std::size_t hashValue() const noexcept { return std::hash<int>{}(code_); }

 private:
  int code_;
  std::string reasonPhrase_;
};

}  // namespace pelk::http_types

template <>
struct std::hash<pelk::http_types::HTTPResponseStatus> {
  std::size_t operator()(const pelk::http_types::HTTPResponseStatus& status) const noexcept {
    return status.hashValue();
  }
};
