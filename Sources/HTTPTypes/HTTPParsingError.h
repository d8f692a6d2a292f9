#pragma once

#include <stdexcept>

namespace pelk::http_types {

// Why a list of fields from a header decoder makes no request, response or trailer fields.
// Reached as HTTPParsedFields::ParsingError; what() is the case's name.
class HTTPParsingError : public std::runtime_error {
 public:
  enum class Case {
    invalidName,  // raised by nothing here
    invalidPseudoName,
    invalidPseudoValue,  // raised by nothing here
    multiplePseudo,
    pseudoNotFirst,
    requestWithoutMethod,
    invalidMethod,
    requestWithResponsePseudo,
    responseWithoutStatus,
    invalidStatus,
    responseWithRequestPseudo,
    trailerFieldsWithPseudo,
    multipleContentLength,
    multipleContentDisposition,
    multipleLocation,
  };

  explicit HTTPParsingError(Case value) : std::runtime_error(name(value)), case_(value) {}

  Case value() const noexcept { return case_; }
  static const char* name(Case value) noexcept;

 private:
  Case case_;
};

}  // namespace pelk::http_types
