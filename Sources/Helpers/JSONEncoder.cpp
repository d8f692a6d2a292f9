/*
 * Encodes a value through a strict JSONTextWriter, so NaN, infinities and ill-formed UTF-8 throw.
 */
#include "Sources/Helpers/JSONEncoder.h"

#include "Sources/Helpers/JSONTextWriter.h"

namespace pelk::helpers {

std::string JSONEncoder::encode(const AnyJSON& value) const {
  std::string text;
  JSONTextWriter(text, JSONTextWriter::Mode::strict).write(value);
  return text;
}

}  // namespace pelk::helpers
