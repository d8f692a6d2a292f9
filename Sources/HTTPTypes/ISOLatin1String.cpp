/*
 * Converts octets to a stored text and back: all-ASCII octets are stored as they are, otherwise
 * each octet becomes the character of the same number, and the readers walk that text character by
 * character to restore the octets.
 */
#include "Sources/HTTPTypes/ISOLatin1String.h"

#include "Platform/Core/UTF8.h"


namespace pelk::http_types {

ISOLatin1String::ISOLatin1String(std::string_view octets) {
  if (core::isASCII(octets)) {
    storage_ = std::string(octets);
    return;
  }
  // Each octet of 0x80 and above takes two UTF-8 bytes and each ASCII octet one, so twice the
  // input size is enough: 0xE9 becomes C3 A9.
  storage_.reserve(octets.size() * 2);
  for (const char octet : octets) core::appendUTF8(storage_, static_cast<unsigned char>(octet));
}

ISOLatin1String::ISOLatin1String(std::span<const std::uint8_t> octets)
    : ISOLatin1String(std::string_view(reinterpret_cast<const char*>(octets.data()), octets.size())) {}

ISOLatin1String ISOLatin1String::fromStorage(std::string storage) {
  ISOLatin1String value;
  value.storage_ = std::move(storage);
  return value;
}

bool ISOLatin1String::isPlain() const noexcept { return core::isASCII(storage_); }

std::size_t ISOLatin1String::octetCount() const noexcept {
  std::size_t count = 0;
  // One character per octet: the stored C3 A9 counts as one.
  for (std::size_t position = 0; position < storage_.size(); ++count) core::nextScalar(storage_, position);
  return count;
}

void ISOLatin1String::restoreOctets(std::uint8_t* out) const noexcept {
  for (std::size_t position = 0; position < storage_.size();) {
    *out++ = static_cast<std::uint8_t>(core::nextScalar(storage_, position) & 0xFF);
  }
}

std::string ISOLatin1String::octets() const {
  return withOctets([](std::span<const std::uint8_t> bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  });
}

std::string ISOLatin1String::string() const {
  // A plain text is already UTF-8; restored octets are repaired, so a lone 0xE9 reads as U+FFFD.
  if (isPlain()) return storage_;
  return withOctets([](std::span<const std::uint8_t> bytes) {
    return core::repairedUTF8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  });
}

}  // namespace pelk::http_types
