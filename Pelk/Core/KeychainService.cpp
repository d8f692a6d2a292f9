#include "Pelk/Core/KeychainService.h"

#include <cstdint>
#include <utility>

#include "Pelk/Core/SharedInstance.h"

namespace pelk {

namespace {

// Strict UTF-8 (no overlong forms, no surrogates, nothing beyond U+10FFFF). NUL characters are
// valid text, which rules out g_utf8_validate.
bool isValidUTF8(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<std::uint8_t>(text[at]);
    std::size_t length = 0;
    std::uint32_t minimum = 0;
    std::uint32_t codePoint = 0;
    if (lead < 0x80) {
      ++at;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, minimum = 0x80, codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, minimum = 0x800, codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, minimum = 0x10000, codePoint = lead & 0x07;
    } else {
      return false;
    }
    if (text.size() - at < length) return false;
    for (std::size_t index = 1; index < length; ++index) {
      const auto continuation = static_cast<std::uint8_t>(text[at + index]);
      if ((continuation & 0xC0) != 0x80) return false;
      codePoint = (codePoint << 6) | (continuation & 0x3F);
    }
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return false;
    at += length;
  }
  return true;
}

}  // namespace

std::shared_ptr<KeychainService> KeychainService::shared() {
  return SharedInstance<KeychainService>::get("KeychainService");
}

KeychainService::KeychainService(std::string service, std::shared_ptr<desktop::SecretStore> store)
    : service_(std::move(service)), log_("com.pelk.desktop", "Keychain"), store_(std::move(store)) {}

bool KeychainService::save(std::string_view account, std::string_view value) const {
  if (!isValidUTF8(value)) return false;
  // Delete, then add: never an update in place. Should the add fail, the key has no item at all.
  remove(account);
  const desktop::SecretStore::Status status = store_->store(service_, account, value);
  if (!status.ok()) {
    // The status is the secret store's error code (a GError code for the Secret Service).
    log_.error("Keychain save failed for %s: %d", account, status.code);
    return false;
  }
  return true;
}

std::optional<std::string> KeychainService::read(std::string_view account) const {
  std::optional<std::string> data = store_->lookup(service_, account);
  if (!data || !isValidUTF8(*data)) return std::nullopt;
  return data;
}

bool KeychainService::remove(std::string_view account) const {
  const desktop::SecretStore::Status status = store_->clear(service_, account);
  return status.kind != desktop::SecretStore::Status::Kind::failure;
}

core::awaitable<desktop::SecretStore::UnlockOutcome> KeychainService::unlock() const {
  const std::shared_ptr<desktop::SecretStore> store = store_;
  co_return co_await store->unlockDefaultCollection();
}

}  // namespace pelk
