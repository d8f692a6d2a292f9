#include "Platform/Desktop/LibsecretStore.h"

#include <libsecret/secret.h>

#include <memory>

namespace pelk::desktop {

namespace {

const SecretSchema* schema() {
  static const SecretSchema value = {LibsecretStore::schemaName,
                                     SECRET_SCHEMA_NONE,
                                     {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                     0,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr};
  return &value;
}

// Owns the GError a libsecret call may leave.
class ErrorSlot {
 public:
  ErrorSlot() = default;
  ~ErrorSlot() { g_clear_error(&error_); }
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;

  GError** out() noexcept { return &error_; }
  explicit operator bool() const noexcept { return error_ != nullptr; }
  int code() const noexcept { return error_ ? error_->code : 0; }
  const char* message() const noexcept { return error_ && error_->message ? error_->message : ""; }

 private:
  GError* error_ = nullptr;
};

struct SecretValueUnref {
  void operator()(SecretValue* value) const noexcept { secret_value_unref(value); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// A failure without an error code (none has been seen) still has to count as a failure.
int failureCode(const ErrorSlot& error) { return error.code() != 0 ? error.code() : -1; }

}  // namespace

LibsecretStore::LibsecretStore() : log_("com.pelk.desktop", "Keychain") {}

SecretStore::Status LibsecretStore::store(std::string_view service, std::string_view account,
                                          std::string_view secret) {
  const std::string serviceText(service);
  const std::string accountText(account);
  // The binary form keeps the exact bytes (the text form would stop at a NUL character).
  const SecretValuePtr value(
      secret_value_new(secret.data() ? secret.data() : "", static_cast<gssize>(secret.size()), "text/plain"));
  ErrorSlot error;
  // The label is what keyring managers show; the account key names the item well enough.
  const gboolean stored =
      secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, accountText.c_str(), value.get(), nullptr,
                                        error.out(), "service", serviceText.c_str(), "account", accountText.c_str(),
                                        nullptr);
  if (stored) return Status::success();
  log_.error("Secret Service store failed for %s: %{public}s (%d)", accountText, error.message(), error.code());
  return Status::failure(failureCode(error));
}

std::optional<std::string> LibsecretStore::lookup(std::string_view service, std::string_view account) {
  const std::string serviceText(service);
  const std::string accountText(account);
  ErrorSlot error;
  const SecretValuePtr value(secret_password_lookup_binary_sync(schema(), nullptr, error.out(), "service",
                                                                serviceText.c_str(), "account", accountText.c_str(),
                                                                nullptr));
  if (error) {
    log_.error("Secret Service lookup failed for %s: %{public}s (%d)", accountText, error.message(), error.code());
    return std::nullopt;
  }
  if (!value) return std::nullopt;
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  return std::string(bytes ? bytes : "", bytes ? length : 0);
}

SecretStore::Status LibsecretStore::clear(std::string_view service, std::string_view account) {
  const std::string serviceText(service);
  const std::string accountText(account);
  ErrorSlot error;
  const gboolean removed = secret_password_clear_sync(schema(), nullptr, error.out(), "service", serviceText.c_str(),
                                                      "account", accountText.c_str(), nullptr);
  if (removed) return Status::success();
  if (!error) return Status::notFound();
  log_.error("Secret Service clear failed for %s: %{public}s (%d)", accountText, error.message(), error.code());
  return Status::failure(failureCode(error));
}

}  // namespace pelk::desktop
