#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace pelk::helpers {

class AnyJSON;
class JSONObject;
class JSONDecoder;
class JSONEncoder;
using JSONArray = std::vector<AnyJSON>;

// A JSON value whose shape is known only at run time: the payload of every realtime message.
//
// A number stays what its text says: a JSON number written as an integer that fits 64 bits is
// `integer`, every other number is `double`, and integer 1 never equals double 1.0.
//
// Values are immutable; objects and arrays live in shared boxes, so copies are cheap and may be
// handed between threads freely.
class AnyJSON {
 public:
  // The cases in their fixed order (the order is the variant's index); `bool` and `double` carry
  // a trailing underscore, being keywords.
  enum class Case { bool_, integer, double_, string, object, array, null };

  AnyJSON() noexcept : storage_(nullptr) {}
  AnyJSON(std::nullptr_t) noexcept : storage_(nullptr) {}
  AnyJSON(bool value) noexcept : storage_(value) {}
  AnyJSON(std::int64_t value) noexcept : storage_(value) {}
  // Every other integer type is an `integer` too (a literal 5 is an int); an unsigned value
  // beyond the signed range is a `double`, as its JSON text would read.
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, std::int64_t> &&
             !std::is_same_v<I, char>)
  AnyJSON(I value) noexcept : storage_(fromIntegral(value)) {}
  AnyJSON(double value) noexcept : storage_(value) {}
  AnyJSON(std::string value) : storage_(std::move(value)) {}
  AnyJSON(std::string_view value) : storage_(std::string(value)) {}
  AnyJSON(const char* value) : storage_(std::string(value)) {}
  AnyJSON(JSONObject value);
  AnyJSON(JSONArray value);
  // Any other pointer would silently become a bool.
  template <class T>
  AnyJSON(T*) = delete;
  // Takes a box as it is, without copying the container (a null box reads as an empty one).
  explicit AnyJSON(std::shared_ptr<const JSONObject> object);
  explicit AnyJSON(std::shared_ptr<const JSONArray> array);

  Case kind() const noexcept { return static_cast<Case>(storage_.index()); }

  std::optional<bool> boolValue() const;
  std::optional<std::int64_t> intValue() const;
  std::optional<double> doubleValue() const;
  std::optional<std::string> stringValue() const;
  std::optional<JSONObject> objectValue() const;
  std::optional<JSONArray> arrayValue() const;
  bool isNil() const noexcept { return kind() == Case::null; }

  // Borrowing forms of the container accessors (null when the value holds another case), for
  // walks that should not copy.
  const JSONObject* objectIfPresent() const noexcept;
  const JSONArray* arrayIfPresent() const noexcept;
  const std::string* stringIfPresent() const noexcept;

  // Calls `visitor` with the payload: const bool&, std::int64_t, double, const std::string&,
  // const JSONObject&, const JSONArray& or std::nullptr_t.
  template <class Visitor>
  decltype(auto) visit(Visitor&& visitor) const;

  // The untyped tree of the JSON library, for code that works on nlohmann::json.
  nlohmann::json value() const;
  // The reverse: an unsigned number beyond the signed range becomes `double`. Throws
  // core::EncodingError for a NaN or infinite number, which no JSON text can hold, and
  // core::DecodingError for nesting deeper than JSONDecoder::maximumDepth (a tree nlohmann parsed
  // from outside data has no limit of its own).
  static AnyJSON fromUntyped(const nlohmann::json& json);

  // A readable rendering: JSON text, except that a NaN or infinite number shows as nan, inf or
  // -inf instead of failing.
  std::string description() const;

  // Builds a value from anything nlohmann can serialise: AnyJSON, text, bool, int64 and double
  // directly, anything else through its to_json. Throws core::EncodingError for a non-finite
  // number anywhere in it.
  template <class T>
  static AnyJSON from(const T& value);

  // Decodes this value as T: it is written as JSON text with the shared encoder and read back by
  // `decoder`. Throws core::EncodingError or core::DecodingError.
  template <class T>
  T decode() const;
  template <class T>
  T decode(const JSONDecoder& decoder) const;

  // The shared coders (created once, thread-safe).
  static const JSONDecoder& decoder();
  static const JSONEncoder& encoder();

  friend bool operator==(const AnyJSON& a, const AnyJSON& b);

 private:
  // This value written by the shared encoder (kept out of line so the decoder's header needs no
  // encoder).
  std::string encodedText() const;

  using Storage = std::variant<bool, std::int64_t, double, std::string, std::shared_ptr<const JSONObject>,
                               std::shared_ptr<const JSONArray>, std::nullptr_t>;

  template <class I>
  static Storage fromIntegral(I value) noexcept {
    if constexpr (std::is_unsigned_v<I> && sizeof(I) >= sizeof(std::int64_t)) {
      if (value > static_cast<std::uint64_t>(INT64_MAX)) return static_cast<double>(value);
    }
    return static_cast<std::int64_t>(value);
  }

  Storage storage_;
};

}  // namespace pelk::helpers

// Consistent with ==: equal values hash alike (0.0 and -0.0 included; an object's member order
// does not matter).
template <>
struct std::hash<pelk::helpers::AnyJSON> {
  std::size_t operator()(const pelk::helpers::AnyJSON& value) const noexcept;
};

// The object form and the coders complete this header (each of them includes this one first, so
// whichever is included first, the four classes are defined before any template that uses them).
#include "Sources/Helpers/JSONObject.h"
#include "Sources/Helpers/JSONEncoder.h"
#include "Sources/Helpers/JSONDecoder.h"
