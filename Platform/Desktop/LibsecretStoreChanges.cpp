// The changes: store and clear, with their refusals.
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Desktop/BoundedSteps.h"
#include "Platform/Desktop/LibsecretChangeSteps.h"
#include "Platform/Desktop/LibsecretItemReads.h"
#include "Platform/Desktop/LibsecretStore.h"
#include "Platform/Desktop/PromptGatedSecretService.h"

namespace pelk::desktop {

using namespace libsecretstore;

SecretStore::Status LibsecretStore::store(std::string_view service, std::string_view account, std::string_view secret) {
  const std::string serviceText(service);
  const std::string accountText(account);
  BoundedSteps steps = callSteps("store");
  core::GErrorOwner error;
  // The binary form keeps the exact bytes (the text form would stop at a NUL character).
  const SecretValueOwner value(
      secret_value_new(secret.data() ? secret.data() : "", static_cast<gssize>(secret.size()), "text/plain"));
  const Attributes names = attributes(serviceText, accountText);
  unsigned epoch = 0;
  const bool mayAsk = !wasDeclined("store", serviceText, accountText, epoch);
  Refusal refusal = Refusal::none;
  const auto attempt = [&](SecretService* client) -> bool {
    PromptGatedSecretService::ChangeScope scope(&steps, questions_.get(), mayAsk);
    // With prompting on, the service asks the user to unlock, and the store waits for the answer.
    const bool locked = !promptingAllowed_ && refuseWhileLocked(client, steps, error, scope);
    if (!locked && error) return false;
    // An item that is there already gets its secret replaced in place: replacing it through a new
    // item makes KeePassXC ask its user about an item an earlier run made, at every refresh. Still
    // one call that leaves the old secret or the new one.
    std::optional<bool> done = locked ? std::optional<bool>(true)
                                      : replaceSecret(client, names.get(), value.get(), steps, error);
    if (!done) {
      // The label is what keyring managers show; the account key names the item well enough.
      done = steps(error, [&](GCancellable* cancellable, GError** out) -> bool {
        return secret_service_store_sync(client, schema(), names.get(), SECRET_COLLECTION_DEFAULT, accountText.c_str(),
                                          value.get(), cancellable, out);
      });
    }
    refusal = refusalOf(scope);
    // A refused change is over, whatever libsecret made of it; but a question dismissed at once
    // may be the answer of a service that replaced the one this client was opened with (its
    // session unknown there), which withItemClient then finds out.
    if (refusal == Refusal::declined) return false;
    return *done || refusal != Refusal::none;
  };
  // Made again for a replaced service: that "no" was no user's, and only the new attempt's own
  // refusal counts.
  const bool stored = withItemClient(steps, error, attempt, [&] { refusal = Refusal::none; });
  const bool unanswered = !stored && steps.isNoAnswer(error.get());
  noteAnswered(!unanswered);
  if (refusal == Refusal::declined) noteDeclined("store", serviceText, accountText, epoch);
  if (refusal != Refusal::none) return refusedChange(log_, "store", accountText, refusal);
  if (stored) return Status::success();
  return failedChange(log_, "store", accountText, steps, error);
}

SecretStore::Status LibsecretStore::clear(std::string_view service, std::string_view account) {
  const std::string serviceText(service);
  const std::string accountText(account);
  BoundedSteps steps = callSteps("clear");
  core::GErrorOwner error;
  const Attributes names = attributes(serviceText, accountText);
  std::optional<Status> status;
  unsigned epoch = 0;
  const bool mayAsk = !wasDeclined("clear", serviceText, accountText, epoch);
  Refusal refusal = Refusal::none;
  const auto attempt = [&](SecretService* client) -> bool {
    PromptGatedSecretService::ChangeScope scope(&steps, questions_.get(), mayAsk);
    bool removed = false;
    if (!refuseWhileLocked(client, steps, error, scope)) {
      if (error) return false;
      removed = steps(error, [&](GCancellable* cancellable, GError** out) -> bool {
        return secret_service_clear_sync(client, schema(), names.get(), cancellable, out);
      });
    }
    refusal = refusalOf(scope);
    // As for store: a declined question is checked against a replaced service.
    if (refusal != Refusal::none) return refusal != Refusal::declined;
    if (removed) {
      status = Status::success();
    } else if (!error && !hasLockedItem(client, names.get(), steps, error)) {
      status = Status::notFound();
    }
    return status.has_value();
  };
  withItemClient(steps, error, attempt, [&] {
    refusal = Refusal::none;
    status.reset();
  });
  const bool unanswered = refusal == Refusal::none && !status && steps.isNoAnswer(error.get());
  noteAnswered(!unanswered);
  if (refusal == Refusal::declined) noteDeclined("clear", serviceText, accountText, epoch);
  if (refusal != Refusal::none) return refusedChange(log_, "clear", accountText, refusal);
  if (status) return *status;
  return failedChange(log_, "clear", accountText, steps, error);
}

namespace {

// Kept by call and item, not by value: a token refreshed every few minutes is the same question
// each time, and a user who declined it once is not asked at every refresh. Neither part has a
// NUL character in it (libsecret's attributes are C strings).
std::string declinedKey(const char* call, const std::string& service, const std::string& account) {
  return std::string(call) + '\0' + service + '\0' + account;
}

}  // namespace

bool LibsecretStore::wasDeclined(const char* call, const std::string& service, const std::string& account,
                                 unsigned& epoch) {
  std::lock_guard lock(mutex_);
  epoch = declinedEpoch_;
  return declined_.contains(declinedKey(call, service, account));
}

void LibsecretStore::noteDeclined(const char* call, const std::string& service, const std::string& account,
                                  unsigned epoch) {
  std::lock_guard lock(mutex_);
  if (epoch == declinedEpoch_) declined_.insert(declinedKey(call, service, account));
}

void LibsecretStore::forgetDeclined() {
  std::lock_guard lock(mutex_);
  declined_.clear();
  ++declinedEpoch_;
}

void LibsecretStore::withdrawQuestions() { g_cancellable_cancel(questions_.get()); }

}  // namespace pelk::desktop
