/*
 * Holds a JSON value of one of seven cases in a variant, with objects and arrays in shared const
 * boxes, and converts it to and from nlohmann::json. fromUntyped walks an nlohmann tree
 * recursively, counting depth and refusing non-finite numbers and binary values, while value()
 * walks back the other way. Equality checks the case first, so integer 1 never equals double 1.0.
 * The std::hash specialisation feeds the same structure through Hasher so that values equal under
 * == hash alike.
 */
#include "Sources/Helpers/AnyJSON.h"

#include <bit>
#include <cmath>
#include <functional>

#include "Platform/Core/DecodingError.h"
#include "Sources/Helpers/JSONTextWriter.h"

namespace pelk::helpers {

namespace {

// Allocated once and never freed, so the reference stays valid even while other statics are being
// destroyed; objectIfPresent hands it out for a null box.
const JSONObject& emptyObject() {
  static const JSONObject* const empty = new JSONObject();
  return *empty;
}

const JSONArray& emptyArray() {
  static const JSONArray* const empty = new JSONArray();
  return *empty;
}

// The hasher the value's hash feeds: the case discriminator first, then the payload. The
// discriminators are fixed and differ from the case order on purpose.
class Hasher {
 public:
  // std::hash seeds with 0; each object member instead starts from the state reached after the
  // object's discriminator.
  explicit Hasher(std::uint64_t seed) : state_(seed) {}

  // Each word is offset and mixed before joining the state, and the result is mixed again, so the
  // order of combine calls changes the hash.
  void combine(std::uint64_t word) { state_ = mix(state_ ^ mix(word + 0x9e3779b97f4a7c15ULL)); }
  std::uint64_t finish() const { return state_; }

  void add(const AnyJSON& value) {
    value.visit([this](const auto& payload) { addPayload(payload); });
  }

 private:
  static std::uint64_t mix(std::uint64_t x) {
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
  }

  void addPayload(std::nullptr_t) { combine(0); }
  void addPayload(const bool& value) {
    combine(1);
    combine(value ? 1 : 0);
  }
  void addPayload(std::int64_t value) {
    combine(2);
    combine(static_cast<std::uint64_t>(value));
  }
  void addPayload(double value) {
    combine(3);
    // Folding -0.0 into 0.0 keeps the hash consistent with ==, under which the two are equal
    // although their bit patterns differ.
    combine(std::bit_cast<std::uint64_t>(value == 0.0 ? 0.0 : value));
  }
  void addPayload(const std::string& value) {
    combine(4);
    combine(std::hash<std::string>{}(value));
  }
  void addPayload(const JSONObject& object) {
    combine(5);
    // Independent of member order: each pair is hashed alone from the same seed and the results
    // are combined by exclusive or.
    std::uint64_t members = 0;
    // Example: {"a":1,"b":2} and {"b":2,"a":1} hash each pair from the same seed, so their
    // exclusive or comes out the same.
    for (const auto& [key, member] : object) {
      Hasher pair(state_);
      pair.combine(std::hash<std::string>{}(key));
      pair.add(member);
      members ^= pair.finish();
    }
    combine(members);
  }
  void addPayload(const JSONArray& array) {
    combine(6);
    // The length separates nestings that would otherwise feed the same words: [[1],2] combines 6,
    // 2, 6, 1, ... while [[1,2]] combines 6, 1, 6, 2, ...
    combine(array.size());
    for (const auto& element : array) add(element);
  }

  std::uint64_t state_;
};

}  // namespace

AnyJSON::AnyJSON(JSONObject value) : storage_(std::make_shared<const JSONObject>(std::move(value))) {}
AnyJSON::AnyJSON(JSONArray value) : storage_(std::make_shared<const JSONArray>(std::move(value))) {}

AnyJSON::AnyJSON(std::shared_ptr<const JSONObject> object) : storage_(std::move(object)) {
  if (!std::get<std::shared_ptr<const JSONObject>>(storage_)) storage_ = std::make_shared<const JSONObject>();
}

AnyJSON::AnyJSON(std::shared_ptr<const JSONArray> array) : storage_(std::move(array)) {
  if (!std::get<std::shared_ptr<const JSONArray>>(storage_)) storage_ = std::make_shared<const JSONArray>();
}

std::optional<bool> AnyJSON::boolValue() const {
  if (auto* value = std::get_if<bool>(&storage_)) return *value;
  return std::nullopt;
}

std::optional<std::int64_t> AnyJSON::intValue() const {
  if (auto* value = std::get_if<std::int64_t>(&storage_)) return *value;
  return std::nullopt;
}

std::optional<double> AnyJSON::doubleValue() const {
  if (auto* value = std::get_if<double>(&storage_)) return *value;
  return std::nullopt;
}

std::optional<std::string> AnyJSON::stringValue() const {
  if (auto* value = stringIfPresent()) return *value;
  return std::nullopt;
}

std::optional<JSONObject> AnyJSON::objectValue() const {
  if (auto* value = objectIfPresent()) return *value;
  return std::nullopt;
}

std::optional<JSONArray> AnyJSON::arrayValue() const {
  if (auto* value = arrayIfPresent()) return *value;
  return std::nullopt;
}

const JSONObject* AnyJSON::objectIfPresent() const noexcept {
  auto* box = std::get_if<std::shared_ptr<const JSONObject>>(&storage_);
  // A null box reads as the shared empty container, so for the object case callers never get a
  // null pointer.
  return box ? (*box ? box->get() : &emptyObject()) : nullptr;
}

const JSONArray* AnyJSON::arrayIfPresent() const noexcept {
  auto* box = std::get_if<std::shared_ptr<const JSONArray>>(&storage_);
  return box ? (*box ? box->get() : &emptyArray()) : nullptr;
}

const std::string* AnyJSON::stringIfPresent() const noexcept { return std::get_if<std::string>(&storage_); }

// Rebuilds the tree recursively: containers member by member through value(), each scalar through
// nlohmann's own constructor, the null payload becoming JSON null.
nlohmann::json AnyJSON::value() const {
  return visit([](const auto& payload) -> nlohmann::json {
    using P = std::decay_t<decltype(payload)>;
    if constexpr (std::is_same_v<P, JSONObject>) {
      nlohmann::json object = nlohmann::json::object();
      for (const auto& [key, member] : payload) object.emplace(key, member.value());
      return object;
    } else if constexpr (std::is_same_v<P, JSONArray>) {
      nlohmann::json array = nlohmann::json::array();
      array.get_ref<nlohmann::json::array_t&>().reserve(payload.size());
      for (const auto& element : payload) array.push_back(element.value());
      return array;
    } else {
      return nlohmann::json(payload);
    }
  });
}

namespace {
AnyJSON fromUntypedAt(const nlohmann::json& json, std::size_t depth);
}

AnyJSON AnyJSON::fromUntyped(const nlohmann::json& json) { return fromUntypedAt(json, 0); }

namespace {

AnyJSON fromUntypedAt(const nlohmann::json& json, std::size_t depth) {
  // Only arrays and objects count: a scalar at the limit is accepted, but an array or object
  // reached at depth JSONDecoder::maximumDepth throws before its members are read.
  if (json.is_structured() && depth >= JSONDecoder::maximumDepth) {
    throw core::DecodingError::dataCorrupted({}, "The given data nests arrays and objects deeper than " +
                                                     std::to_string(JSONDecoder::maximumDepth) + " levels.");
  }
  switch (json.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      return AnyJSON();
    case nlohmann::json::value_t::boolean:
      return AnyJSON(json.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return AnyJSON(json.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      // Goes through the template constructor: 2^63 is above INT64_MAX and becomes a double, while
      // 5 stays an integer.
      return AnyJSON(json.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: {
      const double number = json.get<double>();
      if (!std::isfinite(number)) {
        // description() renders nan, inf or -inf here, where the encoder itself would fail.
        throw core::EncodingError({}, "Unable to encode " + AnyJSON(number).description() + " directly in JSON.");
      }
      return AnyJSON(number);
    }
    case nlohmann::json::value_t::string:
      return AnyJSON(json.get_ref<const std::string&>());
    case nlohmann::json::value_t::object: {
      auto object = std::make_shared<JSONObject>();
      // The box is filled while still mutable and only then handed over as const, so the container
      // is not copied.
      for (const auto& [key, member] : json.items()) object->emplace(key, fromUntypedAt(member, depth + 1));
      return AnyJSON(std::shared_ptr<const JSONObject>(std::move(object)));
    }
    case nlohmann::json::value_t::array: {
      auto array = std::make_shared<JSONArray>();
      array->reserve(json.size());
      for (const auto& element : json) array->push_back(fromUntypedAt(element, depth + 1));
      return AnyJSON(std::shared_ptr<const JSONArray>(std::move(array)));
    }
    case nlohmann::json::value_t::binary:
      break;
  }
  throw core::EncodingError({}, "Binary values cannot be encoded as JSON.");
}

}  // namespace

std::string AnyJSON::description() const {
  std::string text;
  // Lenient mode is what lets a non-finite double be shown rather than fail.
  JSONTextWriter(text, JSONTextWriter::Mode::lenient).write(*this);
  return text;
}

std::string AnyJSON::encodedText() const { return encoder().encode(*this); }

const JSONDecoder& AnyJSON::decoder() {
  // A function-local static is initialised once even under concurrent first calls, and it is never
  // freed, so it outlives other statics.
  static const JSONDecoder* const shared = new JSONDecoder();
  return *shared;
}

const JSONEncoder& AnyJSON::encoder() {
  static const JSONEncoder* const shared = new JSONEncoder();
  return *shared;
}

bool operator==(const AnyJSON& a, const AnyJSON& b) {
  // Once the cases match, each accessor below is sure to hold a payload, so dereferencing it is
  // sound.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case AnyJSON::Case::bool_: return *a.boolValue() == *b.boolValue();
    case AnyJSON::Case::integer: return *a.intValue() == *b.intValue();
    // Plain double comparison: 0.0 equals -0.0, and a NaN equals nothing, itself included.
    case AnyJSON::Case::double_: return *a.doubleValue() == *b.doubleValue();
    case AnyJSON::Case::string: return *a.stringIfPresent() == *b.stringIfPresent();
    case AnyJSON::Case::object: {
      const JSONObject& left = *a.objectIfPresent();
      const JSONObject& right = *b.objectIfPresent();
      if (left.size() != right.size()) return false;
      // Member order does not matter: after the size check, each left key is looked up in right.
      for (const auto& [key, value] : left) {
        auto found = right.find(key);
        if (found == right.end() || !(found->second == value)) return false;
      }
      return true;
    }
    case AnyJSON::Case::array: {
      const JSONArray& left = *a.arrayIfPresent();
      const JSONArray& right = *b.arrayIfPresent();
      // Vector equality compares element by element in order through this same operator, so arrays
      // are order-sensitive.
      return left == right;
    }
    case AnyJSON::Case::null: return true;
  }
  return false;
}

}  // namespace pelk::helpers

std::size_t std::hash<pelk::helpers::AnyJSON>::operator()(const pelk::helpers::AnyJSON& value) const noexcept {
  pelk::helpers::Hasher hasher(0);
  hasher.add(value);
  return hasher.finish();
}
