#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelk::http_types {

// The octets of an HTTP field value kept as text, so that a value which is not UTF-8 (Latin-1
// text, say) survives storage, comparison, hashing and coding unchanged and can still be read.
//
// The stored text has two forms. Plain: every octet is ASCII and the text is the octets. Re-read:
// some octet is 0x80 or above, and each octet is stored as the character of the same number
// (U+0000 to U+00FF). A stored text with any non-ASCII byte is the re-read form.
//
// Thread-safety: a plain value; copies may be used from any thread.
class ISOLatin1String {
 public:
  ISOLatin1String() = default;
  // From octets. A text's octets are its UTF-8 bytes, so this serves text and bytes alike.
  explicit ISOLatin1String(std::string_view octets);
  explicit ISOLatin1String(std::span<const std::uint8_t> octets);

  // A stored text taken as it stands, for text read back from a coded form. The caller has
  // checked that it is UTF-8 whose characters are all U+00FF or below.
  static ISOLatin1String fromStorage(std::string storage);

  const std::string& storage() const noexcept { return storage_; }
  bool isPlain() const noexcept;

  // The octets read as UTF-8, every ill-formed run becoming U+FFFD.
  std::string string() const;
  // The octets themselves.
  std::string octets() const;

  // Runs `function` on the octets as one contiguous read-only range and returns its result;
  // what it throws passes through. The plain form hands over the stored bytes; the re-read form
  // restores them into a buffer that lives for the call (on the stack up to 256 octets).
  template <class Function>
  decltype(auto) withOctets(Function&& function) const {
    if (isPlain()) {
      return std::invoke(
          std::forward<Function>(function),
          std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(storage_.data()), storage_.size()));
    }
    const std::size_t count = octetCount();
    if (count <= stackOctets) {
      std::array<std::uint8_t, stackOctets> buffer;
      restoreOctets(buffer.data());
      return std::invoke(std::forward<Function>(function), std::span<const std::uint8_t>(buffer.data(), count));
    }
    std::vector<std::uint8_t> buffer(count);
    restoreOctets(buffer.data());
    return std::invoke(std::forward<Function>(function), std::span<const std::uint8_t>(buffer.data(), count));
  }

  bool operator==(const ISOLatin1String&) const = default;
  std::size_t hashValue() const noexcept { return std::hash<std::string>{}(storage_); }

 private:
  static constexpr std::size_t stackOctets = 256;

  std::size_t octetCount() const noexcept;
  // Writes octetCount() octets: the low 8 bits of each stored character.
  void restoreOctets(std::uint8_t* out) const noexcept;

  std::string storage_;
};

}  // namespace pelk::http_types

template <>
struct std::hash<pelk::http_types::ISOLatin1String> {
  std::size_t operator()(const pelk::http_types::ISOLatin1String& value) const noexcept { return value.hashValue(); }
};
