/*
 * Converts between header collections and name-ordered dictionaries, and overlays one collection
 * on another. appendOrUpdate edits a single key=value item inside a list-valued header: it splits
 * the current value on the separator, replaces the first item whose key matches or else appends,
 * then joins the items back in their order.
 */
#include "Sources/Helpers/HTTPFieldsUtilities.h"

#include <optional>
#include <vector>

namespace pelk::helpers {

using http_types::HTTPField;
using http_types::HTTPFields;

HTTPFields makeHTTPFields(const HTTPFieldDictionary& dictionary) {
  HTTPFields fields;
  for (const auto& [name, value] : dictionary) {
    auto fieldName = HTTPField::Name::make(name);
    if (!fieldName) continue;
    fields.append(HTTPField(std::move(*fieldName), value));
  }
  return fields;
}

HTTPFieldDictionary dictionary(const HTTPFields& fields) {
  HTTPFieldDictionary result;
  for (const HTTPField& field : fields) result.insert_or_assign(field.name().rawName(), field.value());
  return result;
}

void merge(HTTPFields& fields, const HTTPFields& other) {
  for (const HTTPField& field : other) fields.setValue(field.name(), field.value());
}

HTTPFields merging(HTTPFields fields, const HTTPFields& other) {
  merge(fields, other);
  return fields;
}

namespace {

std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  // An empty separator would match at every position without advancing, so the whole text becomes
  // one piece.
  if (separator.empty()) {
    pieces.push_back(text);
    return pieces;
  }
  for (;;) {
    const std::size_t at = text.find(separator);
    // substr with npos takes the rest, so the last piece is always pushed: "a=1,b=2" split on ","
    // gives "a=1" and "b=2", and "a," gives "a" and an empty piece.
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + separator.size());
  }
}

// The first non-empty run between "=" signs, or nothing.
std::optional<std::string_view> keyOf(std::string_view value) {
  // Leading "=" signs are skipped: "b=3" gives "b" and "=x" gives "x", while "" or "==" give
  // nothing, so such values are always appended and never matched.
  for (std::string_view piece : split(value, "=")) {
    if (!piece.empty()) return piece;
  }
  return std::nullopt;
}

}  // namespace

void appendOrUpdate(HTTPFields& fields, const HTTPField::Name& name, std::string_view value,
                    std::string_view separator) {
  const std::optional<std::string> current = fields.value(name);
  if (!current) {
    fields.setValue(name, value);
    return;
  }
  std::vector<std::string_view> components = split(*current, separator);
  bool replaced = false;
  if (const auto key = keyOf(value)) {
    // The "=" in the prefix keeps key "b" from matching an item such as "bb=2".
    const std::string prefix = std::string(*key) + "=";
    for (auto& component : components) {
      if (component.starts_with(prefix)) {
        component = value;
        replaced = true;
        break;
      }
    }
  }
  // With ",", the value "c=1" on "a=1,b=2" matches no item and gives "a=1,b=2,c=1".
  if (!replaced) components.push_back(value);
  std::string joined;
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i > 0) joined += separator;
    joined += components[i];
  }
  fields.setValue(name, joined);
}

}  // namespace pelk::helpers
