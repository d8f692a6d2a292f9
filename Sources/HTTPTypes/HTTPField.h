#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "Sources/HTTPTypes/DynamicTableIndexingStrategy.h"
#include "Sources/HTTPTypes/HTTPFieldName.h"
#include "Sources/HTTPTypes/ISOLatin1String.h"

namespace pelk::http_types {

// One HTTP field: a name, an indexing strategy and the value's octets. A value that is not legal
// on the wire is never refused: every constructor and setter makes it legal, byte by byte.
//
// Thread-safety: a plain value; copies may be used from any thread.
class HTTPField {
 public:
  using Name = HTTPFieldName;
  using DynamicTableIndexingStrategy = http_types::DynamicTableIndexingStrategy;

  // The value's octets (a text's UTF-8 bytes), made legal by the strict rule: control bytes
  // and DEL become spaces, then blanks at both ends go.
  HTTPField(Name name, std::string_view value);
  HTTPField(Name name, std::span<const std::uint8_t> value);
  // The lenient rule: only NUL, CR and LF become spaces; nothing is trimmed.
  static HTTPField withLenientValue(Name name, std::string_view octets);
  // A value kept as it is, for readers that have checked it already.
  static HTTPField unchecked(Name name, ISOLatin1String rawValue,
                             DynamicTableIndexingStrategy strategy = DynamicTableIndexingStrategy{});

  const Name& name() const noexcept { return name_; }
  void setName(Name name) { name_ = std::move(name); }
  DynamicTableIndexingStrategy indexingStrategy() const noexcept { return indexingStrategy_; }
  void setIndexingStrategy(DynamicTableIndexingStrategy strategy) noexcept { indexingStrategy_ = strategy; }
  const ISOLatin1String& rawValue() const noexcept { return rawValue_; }

  // The octets read as UTF-8 (ill-formed runs as U+FFFD).
  std::string value() const { return rawValue_.string(); }
  // Stores `value` exactly as the text constructor does.
  void setValue(std::string_view value);

  // Runs `function` on the value's octets as one contiguous range; see ISOLatin1String.
  template <class Function>
  decltype(auto) withUnsafeBytesOfValue(Function&& function) const {
    return rawValue_.withOctets(std::forward<Function>(function));
  }

  // Legal as it stands: empty, or no blank at either end and only HTAB, SP, visible ASCII and
  // bytes of 0x80 and above.
  static bool isValidValue(std::string_view octets) noexcept;
  static bool isValidValue(std::span<const std::uint8_t> octets) noexcept;

  // "Name: value", the name as written.
  std::string description() const;

  // By canonical name, strategy and stored value; the name's spelling takes no part.
  bool operator==(const HTTPField& other) const noexcept {
    return name_ == other.name_ && indexingStrategy_ == other.indexingStrategy_ && rawValue_ == other.rawValue_;
  }
  std::size_t hashValue() const noexcept;

 private:
  HTTPField(Name name, ISOLatin1String rawValue, DynamicTableIndexingStrategy strategy)
      : name_(std::move(name)), indexingStrategy_(strategy), rawValue_(std::move(rawValue)) {}

  Name name_;
  DynamicTableIndexingStrategy indexingStrategy_;
  ISOLatin1String rawValue_;
};

}  // namespace pelk::http_types

template <>
struct std::hash<pelk::http_types::HTTPField> {
  std::size_t operator()(const pelk::http_types::HTTPField& field) const noexcept { return field.hashValue(); }
};

// Coded as {"name", "value" (the stored text), "indexingStrategy" (only when not 0)}. Decoding
// refuses a value that is not legal as it stands, or that holds a character above U+00FF (no
// octet could stand for it); a strategy above 3 reads as 0.
template <>
struct nlohmann::adl_serializer<pelk::http_types::HTTPField> {
  static pelk::http_types::HTTPField from_json(const nlohmann::json& json);
  // For nlohmann::json and nlohmann::ordered_json, which keeps the keys in the order written.
  template <class Json>
  static void to_json(Json& json, const pelk::http_types::HTTPField& field);
};
