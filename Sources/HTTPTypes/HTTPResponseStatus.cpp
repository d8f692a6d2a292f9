#include "Sources/HTTPTypes/HTTPResponseStatus.h"

#include "Platform/Core/UTF8.h"

#include "Sources/HTTPTypes/FatalError.h"

namespace pelk::http_types {

namespace {

bool isAllowedInPhrase(char32_t c) { return c == '\t' || c == ' ' || (c >= 0x21 && c <= 0x7E) || c >= 0x80; }

}  // namespace

HTTPResponseStatus::HTTPResponseStatus(int code, std::string_view reasonPhrase)
    : code_(code), reasonPhrase_(legalisedReasonPhrase(reasonPhrase)) {
  if (code < 0 || code > 999) fatalError("HTTP status code must lie in 0 to 999");
}

#define PELK_DEFINE_STATUS(identifier, code, phrase)           \
  const HTTPResponseStatus& HTTPResponseStatus::identifier() { \
    static const HTTPResponseStatus status(code, phrase);      \
    return status;                                             \
  }
PELK_STANDARD_STATUSES(PELK_DEFINE_STATUS)
#undef PELK_DEFINE_STATUS

HTTPResponseStatus::Kind HTTPResponseStatus::kind() const noexcept {
  switch (code_ / 100) {
    case 1:
      return Kind::informational;
    case 2:
      return Kind::successful;
    case 3:
      return Kind::redirection;
    case 4:
      return Kind::clientError;
    case 5:
      return Kind::serverError;
    default:
      return Kind::invalid;
  }
}

std::string HTTPResponseStatus::description() const { return std::to_string(code_) + " " + reasonPhrase_; }

bool HTTPResponseStatus::isAcceptableReasonPhrase(std::string_view phrase) noexcept {
  for (const char c : phrase) {
    if (!isAllowedInPhrase(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string HTTPResponseStatus::legalisedReasonPhrase(std::string_view phrase) {
  // Bytes that are not UTF-8 are no text, so no phrase as it stands: mapped below, each
  // ill-formed run reads as U+FFFD and becomes a space.
  if (isAcceptableReasonPhrase(phrase) && (core::isASCII(phrase) || core::repairedUTF8(phrase) == phrase)) {
    return std::string(phrase);
  }
  // Character by character now: what stands above U+00FF is no octet and becomes a space too.
  std::string legal;
  legal.reserve(phrase.size());
  for (std::size_t position = 0; position < phrase.size();) {
    const char32_t c = core::nextScalar(phrase, position);
    core::appendUTF8(legal, isAllowedInPhrase(c) && c <= 0xFF ? c : U' ');
  }
  return legal;
}

}  // namespace pelk::http_types
