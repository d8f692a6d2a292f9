#pragma once

#include <string>

#include "Sources/Helpers/AnyJSON.h"

namespace pelk::helpers {

// Appends a value as compact JSON text to a string: object members in key order, text escaped
// as JSON requires (quote, backslash and control characters; everything else as it stands).
// Written by hand because it writes our own value type straight to text, with no nlohmann tree
// in between.
//
// What it cannot write as JSON (a NaN or infinite number, text that is not valid UTF-8) throws
// core::EncodingError when strict; a lenient writer, for readable renderings that must not
// fail, spells such numbers nan, inf or -inf and puts U+FFFD for each ill-formed byte.
class JSONTextWriter {
 public:
  enum class Mode { strict, lenient };

  JSONTextWriter(std::string& out, Mode mode) : out_(out), mode_(mode) {}

  void write(const AnyJSON& value);

 private:
  void writeString(const std::string& text);
  void writeDouble(double number);

  std::string& out_;
  Mode mode_;
};

}  // namespace pelk::helpers
