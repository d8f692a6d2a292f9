#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace pelk::http_types {

// A hint for a header-compression layer's dynamic table. Stored, compared, hashed and coded;
// nothing here acts on it. 0 is the default of every field. Reached as
// HTTPField::DynamicTableIndexingStrategy.
struct DynamicTableIndexingStrategy {
  std::uint8_t rawValue = 0;

  // The largest raw value a decoder accepts; above it the default is taken.
  static constexpr std::uint8_t maxDecodedRawValue = 3;

  bool operator==(const DynamicTableIndexingStrategy&) const = default;
  std::size_t hashValue() const noexcept { return std::hash<std::uint8_t>{}(rawValue); }
};

}  // namespace pelk::http_types

template <>
struct std::hash<pelk::http_types::DynamicTableIndexingStrategy> {
  std::size_t operator()(const pelk::http_types::DynamicTableIndexingStrategy& value) const noexcept {
    return value.hashValue();
  }
};
