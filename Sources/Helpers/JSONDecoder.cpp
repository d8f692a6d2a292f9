#include "Sources/Helpers/JSONDecoder.h"

#include <cmath>
#include <limits>
#include <vector>

namespace pelk::helpers {

namespace {

// Builds our value straight from the parser's events, with no nlohmann tree in between.
class AnyJSONBuilder {
 public:
  using json = nlohmann::json;

  explicit AnyJSONBuilder(std::size_t maximumDepth) : maximumDepth_(maximumDepth) {}

  bool null() { return put(AnyJSON()); }
  bool boolean(bool value) { return put(AnyJSON(value)); }
  bool number_integer(json::number_integer_t value) { return put(AnyJSON(static_cast<std::int64_t>(value))); }
  // The parser reads every integer without a sign as unsigned; one beyond the signed range is
  // not an integer here, so it becomes a double, as any other number that no int64 holds.
  bool number_unsigned(json::number_unsigned_t value) {
    if (value <= static_cast<json::number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
      return put(AnyJSON(static_cast<std::int64_t>(value)));
    }
    return put(AnyJSON(static_cast<double>(value)));
  }
  bool number_float(json::number_float_t value, const json::string_t& text) {
    if (!std::isfinite(value)) return fail("Number " + text + " is not representable.");
    return put(AnyJSON(static_cast<double>(value)));
  }
  bool string(json::string_t& value) { return put(AnyJSON(std::move(value))); }
  bool binary(json::binary_t&) { return fail("Binary values are not JSON."); }

  bool start_object(std::size_t) {
    if (stack_.size() >= maximumDepth_) return tooDeep();
    stack_.push_back(Frame{std::make_shared<JSONObject>(), nullptr, {}});
    return true;
  }
  bool key(json::string_t& key) {
    stack_.back().key = std::move(key);
    return true;
  }
  bool end_object() {
    auto object = std::move(stack_.back().object);
    stack_.pop_back();
    return put(AnyJSON(std::shared_ptr<const JSONObject>(std::move(object))));
  }
  bool start_array(std::size_t) {
    if (stack_.size() >= maximumDepth_) return tooDeep();
    stack_.push_back(Frame{nullptr, std::make_shared<JSONArray>(), {}});
    return true;
  }
  bool end_array() {
    auto array = std::move(stack_.back().array);
    stack_.pop_back();
    return put(AnyJSON(std::shared_ptr<const JSONArray>(std::move(array))));
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    return fail(std::string("The given data was not valid JSON: ") + error.what());
  }

  const std::string& error() const { return error_; }
  AnyJSON take() { return std::move(root_); }

 private:
  struct Frame {
    std::shared_ptr<JSONObject> object;
    std::shared_ptr<JSONArray> array;
    std::string key;
  };

  bool put(AnyJSON value) {
    if (stack_.empty()) {
      root_ = std::move(value);
    } else if (Frame& frame = stack_.back(); frame.object) {
      // A repeated key keeps its last value, as the JSON library's own reader does.
      frame.object->insert_or_assign(std::move(frame.key), std::move(value));
    } else {
      frame.array->push_back(std::move(value));
    }
    return true;
  }

  bool tooDeep() {
    return fail("The given data nests arrays and objects deeper than " + std::to_string(maximumDepth_) +
                " levels.");
  }

  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  std::size_t maximumDepth_;
  std::vector<Frame> stack_;
  AnyJSON root_;
  std::string error_;
};

}  // namespace

AnyJSON JSONDecoder::decodeValue(std::string_view text) const {
  // nlohmann's reader takes a NUL byte for the end of the input and never looks past it, so
  // "{}\0anything" would read as {}. No JSON text holds a raw NUL (inside a string it must be
  // escaped), so refuse it outright.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    throw core::DecodingError::dataCorrupted(
        {}, "The given data was not valid JSON: unexpected NUL byte at offset " + std::to_string(nul) + ".");
  }
  AnyJSONBuilder builder(maximumDepth);
  if (!nlohmann::json::sax_parse(text, &builder)) {
    throw core::DecodingError::dataCorrupted({}, builder.error().empty() ? "The given data was not valid JSON."
                                                                         : builder.error());
  }
  return builder.take();
}

void JSONDecoder::throwDecodingError(const nlohmann::json::exception& error) {
  using Kind = core::DecodingError::Kind;
  // nlohmann's ids: 3xx are type errors, 403 is a missing key.
  if (dynamic_cast<const nlohmann::json::type_error*>(&error)) throw core::DecodingError(Kind::typeMismatch, {}, error.what());
  if (error.id == 403) throw core::DecodingError(Kind::keyNotFound, {}, error.what());
  throw core::DecodingError::dataCorrupted({}, error.what());
}

}  // namespace pelk::helpers
