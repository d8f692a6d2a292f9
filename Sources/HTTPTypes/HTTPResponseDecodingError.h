#pragma once

#include <stdexcept>

namespace pelk::http_types {

// The one error of its own that decoding a response raises: a reason phrase with characters a
// status line cannot carry (decoding refuses it; only the constructors legalise). Reached as
// HTTPResponse::DecodingError.
class HTTPResponseDecodingError : public std::runtime_error {
 public:
  enum class Case { invalidReasonPhrase };

  explicit HTTPResponseDecodingError(Case value) : std::runtime_error("invalidReasonPhrase"), case_(value) {}

  Case value() const noexcept { return case_; }

 private:
  Case case_;
};

}  // namespace pelk::http_types
