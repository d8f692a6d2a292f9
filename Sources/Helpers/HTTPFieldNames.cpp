#include "Sources/Helpers/HTTPFieldNames.h"

namespace pelk::helpers {

namespace {
// Never destroyed: any thread may still read a name while the process exits.
const http_types::HTTPField::Name& made(const char* text) {
  return *new http_types::HTTPField::Name(*http_types::HTTPField::Name::make(text));
}
}  // namespace

const http_types::HTTPField::Name& xClientInfo() {
  static const auto& name = made("X-Client-Info");
  return name;
}

const http_types::HTTPField::Name& xRegion() {
  static const auto& name = made("x-region");
  return name;
}

const http_types::HTTPField::Name& xRelayError() {
  static const auto& name = made("x-relay-error");
  return name;
}

}  // namespace pelk::helpers
