/*
 * Builds request methods, either checked from text through make or as shared constants for the
 * common methods.
 */
#include "Sources/HTTPTypes/HTTPRequestMethod.h"

#include "Sources/HTTPTypes/TokenCharacter.h"

namespace pelk::http_types {

// "GET" and "get" both pass as distinct methods, while "GE T" fails.
std::optional<HTTPRequestMethod> HTTPRequestMethod::make(std::string_view text) {
  if (!isToken(text)) return std::nullopt;
  return HTTPRequestMethod(std::string(text));
}

// Each accessor returns one function-local static made on its first call. It uses the private
// constructor directly, bypassing make's token check.
#define PELK_DEFINE_METHOD(identifier, text)                 \
  const HTTPRequestMethod& HTTPRequestMethod::identifier() { \
    static const HTTPRequestMethod method(text);             \
    return method;                                           \
  }
PELK_DEFINE_METHOD(get, "GET")
PELK_DEFINE_METHOD(head, "HEAD")
PELK_DEFINE_METHOD(post, "POST")
PELK_DEFINE_METHOD(put, "PUT")
PELK_DEFINE_METHOD(delete_, "DELETE")
PELK_DEFINE_METHOD(connect, "CONNECT")
PELK_DEFINE_METHOD(options, "OPTIONS")
PELK_DEFINE_METHOD(trace, "TRACE")
PELK_DEFINE_METHOD(patch, "PATCH")
#undef PELK_DEFINE_METHOD

}  // namespace pelk::http_types
