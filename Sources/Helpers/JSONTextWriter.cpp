/*
 * Writes an AnyJSON as compact JSON text by visiting its case and recursing into objects and
 * arrays, appending to the caller's string as it goes. Doubles and strings pass through helpers
 * that apply the mode: strict throws core::EncodingError, while lenient spells the number out or
 * puts U+FFFD in place of a bad byte. Object members come out in the map's key order.
 */
#include "Sources/Helpers/JSONTextWriter.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "Platform/Core/DecodingError.h"
#include "Platform/Core/UTF8.h"

namespace pelk::helpers {

void JSONTextWriter::write(const AnyJSON& value) {
  value.visit([this](const auto& payload) {
    using P = std::decay_t<decltype(payload)>;
    if constexpr (std::is_same_v<P, std::nullptr_t>) {
      out_ += "null";
    } else if constexpr (std::is_same_v<P, bool>) {
      out_ += payload ? "true" : "false";
    } else if constexpr (std::is_same_v<P, std::int64_t>) {
      // 24 bytes hold the longest int64 text, 20 characters for -9223372036854775808, so to_chars
      // always has room here.
      char digits[24];
      auto end = std::to_chars(digits, digits + sizeof digits, payload).ptr;
      out_.append(digits, end);
    } else if constexpr (std::is_same_v<P, double>) {
      writeDouble(payload);
    } else if constexpr (std::is_same_v<P, std::string>) {
      writeString(payload);
    } else if constexpr (std::is_same_v<P, JSONObject>) {
      out_ += '{';
      bool first = true;
      for (const auto& [key, member] : payload) {
        if (!first) out_ += ',';
        first = false;
        writeString(key);
        out_ += ':';
        write(member);
      }
      out_ += '}';
    } else {
      out_ += '[';
      bool first = true;
      for (const auto& element : payload) {
        if (!first) out_ += ',';
        first = false;
        write(element);
      }
      out_ += ']';
    }
  });
}

void JSONTextWriter::writeDouble(double number) {
  if (!std::isfinite(number)) {
    const char* spelled = std::isnan(number) ? "nan" : (number < 0 ? "-inf" : "inf");
    if (mode_ == Mode::strict) {
      throw core::EncodingError({}, std::string("Unable to encode ") + spelled + " directly in JSON.");
    }
    out_ += spelled;
    return;
  }
  // 40 bytes exceed the longest shortest-form double, 24 characters as in
  // -1.7976931348623157e+308.
  char digits[40];
  auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out_.append(digits, end);
  // The shortest form of 1.0 is "1", which would read back as the integer 1.
  for (const char* c = digits; c != end; ++c) {
    if (*c == '.' || *c == 'e') return;
  }
  out_ += ".0";
}

void JSONTextWriter::writeString(const std::string& text) {
  static constexpr char hex[] = "0123456789abcdef";
  out_ += '"';
  const auto* at = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = at + text.size();
  // run marks the first byte not yet copied: plain characters only advance at, and flush copies
  // the whole pending run in one append before any escape is written.
  const auto* run = at;
  auto flush = [&] { out_.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(at - run)); };
  while (at != end) {
    const unsigned char c = *at;
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++at;
      continue;
    }
    if (c >= 0x80) {
      const std::size_t length =
          core::utf8SequenceLength(std::string_view(reinterpret_cast<const char*>(at), static_cast<std::size_t>(end - at)));
      // A length of 0 means the bytes here do not start a well-formed sequence; lenient mode
      // replaces just this one byte and resumes scanning at the next.
      if (length == 0) {
        if (mode_ == Mode::strict) {
          throw core::EncodingError({}, "Text is not valid UTF-8 and cannot be encoded as JSON.");
        }
        flush();
        out_ += "\xEF\xBF\xBD";
        run = ++at;
        continue;
      }
      // A well-formed multi-byte sequence stays in the pending run and is copied unchanged.
      at += length;
      continue;
    }
    flush();
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\f': out_ += "\\f"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default: {
        const char escaped[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
        out_.append(escaped, sizeof escaped);
      }
    }
    ++at;
    run = at;
  }
  // Copies the plain run left after the last escape, or the whole text when nothing needed
  // escaping.
  flush();
  out_ += '"';
}

}  // namespace pelk::helpers
