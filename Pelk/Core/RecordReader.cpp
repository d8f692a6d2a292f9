/*
 * Implements RecordReader's key lookup and scalar decoding. A field is found under its snake-case
 * spelling first, else by converting every key back to camel case. The scalar decoders accept only
 * their exact JSON type and fail with an empty path, which rethrowWithin in decodeField prefixes
 * one field at a time as the error travels outward.
 */
#include "Pelk/Core/RecordReader.h"

namespace pelk {

namespace {

bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
char toLower(char c) { return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
char toUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// "projectRootHash" -> "project_root_hash": the key the backend writes for a field.
std::string snakeCaseKey(std::string_view field) {
  std::string key;
  key.reserve(field.size() + 4);
  for (char c : field) {
    // Every capital, even a first one, gets an underscore before it, so "Id" gives "_id".
    if (isUpper(c)) {
      key += '_';
      key += toLower(c);
    } else {
      key += c;
    }
  }
  return key;
}

// All three number kinds read the same in messages, and any type not listed falls to "binary
// data".
const char* typeName(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::object:
      return "an object";
    case nlohmann::json::value_t::array:
      return "an array";
    case nlohmann::json::value_t::string:
      return "text";
    case nlohmann::json::value_t::boolean:
      return "a boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return "a number";
    default:
      return "binary data";
  }
}

}  // namespace

RecordReader::RecordReader(const nlohmann::json& json) : object_(json) {
  // The empty path leaves a bare message; an enclosing decodeField adds the key.
  if (!json.is_object()) fail("", expected("an object", json));
}

std::string RecordReader::convertFromSnakeCase(std::string_view key) {
  const std::size_t first = key.find_first_not_of('_');
  if (first == std::string_view::npos) return std::string(key);
  const std::size_t last = key.find_last_not_of('_');
  const std::string_view leading = key.substr(0, first);
  const std::string_view body = key.substr(first, last - first + 1);
  const std::string_view trailing = key.substr(last + 1);

  std::vector<std::string_view> words;
  // Splits on underscores and skips empty pieces, so "a__b" gives the words "a" and "b".
  for (std::size_t start = 0; start <= body.size();) {
    const std::size_t end = std::min(body.find('_', start), body.size());
    if (end > start) words.push_back(body.substr(start, end - start));
    start = end + 1;
  }
  // With a single word there was no inner underscore, so the key comes back untouched, capitals
  // included.
  if (words.size() <= 1) return std::string(key);

  std::string result(leading);
  for (std::size_t index = 0; index < words.size(); ++index) {
    const std::string_view word = words[index];
    for (std::size_t at = 0; at < word.size(); ++at) {
      // Each letter is lowered except the first of every later word, so "Display_NAME" gives
      // "displayName".
      result += index > 0 && at == 0 ? toUpper(word[at]) : toLower(word[at]);
    }
  }
  // Leading and trailing underscores are restored, so "_page_count_" gives "_pageCount_".
  result += trailing;
  return result;
}

const nlohmann::json* RecordReader::find(std::string_view field) const {
  const std::string snake = snakeCaseKey(field);
  // Without the exact key, the first key in the object's order whose conversion equals the field
  // wins; this also finds the camel-case name itself.
  if (const auto exact = object_.find(snake); exact != object_.end()) return &*exact;
  for (auto entry = object_.begin(); entry != object_.end(); ++entry) {
    if (convertFromSnakeCase(entry.key()) == field) return &*entry;
  }
  return nullptr;
}

void RecordReader::fail(std::string_view path, std::string_view problem) {
  throw RecordDecodingError(std::string(path), std::string(problem));
}

void RecordReader::rethrowWithin(std::string_view field, const RecordDecodingError& error) {
  std::string path(field);
  if (!error.path().empty()) {
    // An index joins without a dot, so "projects" and "[0].project.id" give
    // "projects[0].project.id".
    if (error.path().front() != '[') path += '.';
    path += error.path();
  }
  throw RecordDecodingError(std::move(path), error.problem());
}

std::string RecordReader::decode(const nlohmann::json& value, std::string*) {
  if (!value.is_string()) fail("", expected("text", value));
  return value.get<std::string>();
}

bool RecordReader::decode(const nlohmann::json& value, bool*) {
  if (!value.is_boolean()) fail("", expected("a boolean", value));
  return value.get<bool>();
}

// Whole numbers only, within 64 bits; a fraction or a larger number does not fit.
std::int64_t RecordReader::decode(const nlohmann::json& value, std::int64_t*) {
  // An unsigned value above INT64_MAX does not fit, so 9223372036854775808 fails while
  // 9223372036854775807 passes.
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
      return static_cast<std::int64_t>(value.get<std::uint64_t>());
    }
  } else if (value.is_number_integer()) {
    return value.get<std::int64_t>();
  }
  // Reached for a fraction, an unsigned value beyond INT64_MAX, or any value that is not a number.
  fail("", expected("a whole number", value));
}

std::string RecordReader::expected(std::string_view what, const nlohmann::json& found) {
  return "expected " + std::string(what) + ", found " + typeName(found);
}

}  // namespace pelk
