#include "Sources/Realtime/RealtimeFieldNames.h"

namespace pelk::realtime {

const http_types::HTTPField::Name& apiKey() {
  // Never destroyed: any thread may still read the name while the process exits.
  static const auto& name = *new http_types::HTTPField::Name(*http_types::HTTPField::Name::make("apiKey"));
  return name;
}

}  // namespace pelk::realtime
