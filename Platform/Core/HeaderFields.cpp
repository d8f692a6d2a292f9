/*
 * Keeps header fields as an ordered vector of name/value pairs, searched linearly. Every lookup,
 * replacement and removal compares names through namesEqual, so "Content-Type" and "content-type"
 * are the same field, while values keep their case.
 */
#include "Platform/Core/HeaderFields.h"

#include <algorithm>

namespace pelk::core {

namespace {
// Folds only A-Z; every other byte, including non-ASCII, must match exactly, so no locale affects
// matching.
char lowerASCII(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool HeaderFields::namesEqual(std::string_view a, std::string_view b) noexcept {
  // The size check comes first so std::equal never reads past the shorter name.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerASCII(x) == lowerASCII(y); });
}

std::optional<std::string> HeaderFields::value(std::string_view name) const {
  for (const auto& [fieldName, fieldValue] : fields_) {
    if (namesEqual(fieldName, name)) return fieldValue;
  }
  return std::nullopt;
}

std::vector<std::string> HeaderFields::values(std::string_view name) const {
  std::vector<std::string> found;
  for (const auto& [fieldName, fieldValue] : fields_) {
    if (namesEqual(fieldName, name)) found.push_back(fieldValue);
  }
  return found;
}

bool HeaderFields::contains(std::string_view name) const { return value(name).has_value(); }

void HeaderFields::add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

void HeaderFields::set(std::string name, std::string value) {
  auto first = std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return namesEqual(f.first, name); });
  if (first == fields_.end()) {
    add(std::move(name), std::move(value));
    return;
  }
  // The name is overwritten too, so the field takes the spelling passed to set: set("ACCEPT", v)
  // over "Accept" leaves "ACCEPT".
  first->first = std::move(name);
  first->second = std::move(value);
  // A view of the kept field's name, because `name` was moved from. remove_if only moves elements
  // after `first`, so this string stays valid throughout.
  const std::string_view kept = first->first;
  fields_.erase(std::remove_if(std::next(first), fields_.end(), [&](const Field& f) { return namesEqual(f.first, kept); }),
                fields_.end());
}

void HeaderFields::remove(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return namesEqual(f.first, name); });
}

}  // namespace pelk::core
