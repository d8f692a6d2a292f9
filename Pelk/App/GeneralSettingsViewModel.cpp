#include "Pelk/App/GeneralSettingsViewModel.h"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <exception>
#include <utility>

#include "Pelk/Account/APIError.h"
#include "Pelk/Account/PelkAPIClient.h"
#include "Pelk/Core/AccountInfo.h"
#include "Platform/Core/MainExecutor.h"

namespace pelk {

GeneralSettingsViewModel::GeneralSettingsViewModel(std::shared_ptr<PelkAPIClient> apiClient)
    : apiClient_(std::move(apiClient)) {}

core::awaitable<void> GeneralSettingsViewModel::loadAccount() {
  PELK_ASSERT_MAIN();
  std::optional<std::string> failure;
  try {
    const auto client = apiClient_;
    std::string method = "GET";
    std::string path = "/v1/account";
    const AccountInfo account =
        co_await client->request<AccountInfo>(std::move(method), std::move(path), std::nullopt, false, true);
    displayName = account.displayName.value_or("");
    originalDisplayName = displayName.get();
  } catch (...) {
    failure = describeError(std::current_exception());
  }
  if (failure) {
    error = *failure;
    log_.error("Failed to load account: %s", *failure);
  }
}

core::awaitable<void> GeneralSettingsViewModel::saveDisplayName() {
  PELK_ASSERT_MAIN();
  isSaving = true;
  // The serialiser would refuse such text as well, but with a decoder's message; the user gets
  // one that says what is wrong, and nothing is sent.
  if (!g_utf8_validate(displayName.get().data(), static_cast<gssize>(displayName.get().size()), nullptr)) {
    saveFailed(notUTF8Message);
    co_return;
  }
  std::optional<std::string> failure;
  try {
    const auto client = apiClient_;
    std::optional<std::string> body =
        client->serializeBody(nlohmann::json::object_t{{"display_name", displayName.get()}});
    std::string method = "PATCH";
    std::string path = "/v1/account";
    // The decoded record is not needed: only that the reply decodes.
    [[maybe_unused]] const AccountInfo saved =
        co_await client->request<AccountInfo>(std::move(method), std::move(path), std::move(body), false, true);
    // Text typed while the request was in flight counts as saved.
    originalDisplayName = displayName.get();
    error = std::nullopt;
    log_.info("Display name saved");
    isSaving = false;
  } catch (...) {
    failure = describeError(std::current_exception());
  }
  if (failure) saveFailed(*failure);
}

void GeneralSettingsViewModel::saveFailed(const std::string& description) {
  error = description;
  log_.error("Failed to save display name: %s", description);
  isSaving = false;
}

}  // namespace pelk
