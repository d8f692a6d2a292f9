#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelk::desktop {

// A store of secrets, one UTF-8 text per (service, account) pair, kept by a per-user secret
// service. The application's implementation is LibsecretStore; unit tests use an in-memory one.
//
// The calls are synchronous and return once the store has answered. Implementations must be
// safe to call from any thread.
class SecretStore {
 public:
  // The outcome of a change. `code` is the store's own error code when kind is failure (for
  // libsecret, the GError code), 0 otherwise.
  struct Status {
    enum class Kind { success, notFound, failure };
    Kind kind = Kind::success;
    int code = 0;

    static Status success() { return {Kind::success, 0}; }
    static Status notFound() { return {Kind::notFound, 0}; }
    static Status failure(int code) { return {Kind::failure, code}; }
    bool ok() const noexcept { return kind == Kind::success; }
    friend bool operator==(const Status&, const Status&) = default;
  };

  virtual ~SecretStore() = default;

  // Adds an item or replaces the item of the same service and account.
  virtual Status store(std::string_view service, std::string_view account, std::string_view secret) = 0;

  // The stored bytes of the item, or nothing when there is none or it cannot be read (the
  // store locked, access denied, the service unreachable).
  virtual std::optional<std::string> lookup(std::string_view service, std::string_view account) = 0;

  // Removes every item of the service and account: success when something was removed, notFound
  // when there was nothing to remove.
  virtual Status clear(std::string_view service, std::string_view account) = 0;
};

}  // namespace pelk::desktop
