#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pelk::core {

// A 128-bit universally unique identifier (RFC 4122 layout), the platform's UUID: its text is
// upper-case hexadecimal in the 8-4-4-4-12 grouping, and parsing accepts either case.
//
// A plain value; safe to copy between threads.
class UUID {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  // The nil UUID, all zero.
  constexpr UUID() noexcept = default;
  explicit constexpr UUID(const Bytes& bytes) noexcept : bytes_(bytes) {}

  // A fresh version-4 (random) UUID from the kernel's random source. Throws std::system_error
  // when the kernel gives no randomness (which Linux does not do once booted).
  static UUID random();
  // "E621E1F8-C36C-495A-93FC-0C247A3E6E5F" in any mix of cases; none for any other text (no
  // braces, no "urn:uuid:", no spaces).
  static std::optional<UUID> parse(std::string_view text);

  // Upper case with hyphens.
  std::string uuidString() const;
  const Bytes& bytes() const noexcept { return bytes_; }

  friend constexpr bool operator==(const UUID&, const UUID&) = default;
  friend constexpr auto operator<=>(const UUID&, const UUID&) = default;

 private:
  Bytes bytes_{};
};

}  // namespace pelk::core

template <>
struct std::hash<pelk::core::UUID> {
  std::size_t operator()(const pelk::core::UUID& uuid) const noexcept;
};
