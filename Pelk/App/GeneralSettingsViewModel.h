#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Platform/Core/Asio.h"
#include "Platform/Core/Logger.h"
#include "Platform/Core/Published.h"

namespace pelk {

class PelkAPIClient;

// The General pane's profile: the display name as typed, the one last known to be on the service,
// whether a save runs, and the message shown under the row.
//
// Neither operation fails outward: a failure ends as `error` and a log line. Loads and saves are
// not serialised against each other; each applies its own steps when it completes. A load that
// completes replaces whatever was typed; only a successful save clears `error`.
//
// The name is sent as typed, but text that is not UTF-8 (possible only when set here directly:
// GTK's entries give UTF-8) is refused before any request, with the typed text kept.
//
// Time-outs: those of PelkAPIClient (60 seconds per request).
// Thread-safety: main actor only. Callers that start an operation as a task hold the view model
// (std::shared_ptr) in that task: closing the window during a save does not cancel it.
class GeneralSettingsViewModel {
 public:
  static constexpr const char* notUTF8Message = "The display name is not valid UTF-8 text";

  explicit GeneralSettingsViewModel(std::shared_ptr<PelkAPIClient> apiClient);
  GeneralSettingsViewModel(const GeneralSettingsViewModel&) = delete;
  GeneralSettingsViewModel& operator=(const GeneralSettingsViewModel&) = delete;

  core::Published<std::string> displayName{""};
  core::Published<std::string> originalDisplayName{""};
  core::Published<bool> isSaving{false};
  core::Published<std::optional<std::string>> error{std::nullopt};

  // "Save" is enabled exactly when this holds: no save runs and the text differs from the stored
  // name (exact comparison: case and spaces count).
  bool canSave() const { return !isSaving.get() && displayName.get() != originalDisplayName.get(); }

  // GET "/v1/account": the name (or "") becomes both the field's and the stored one.
  core::awaitable<void> loadAccount();
  // PATCH "/v1/account" with {"display_name": <the text as typed>}.
  core::awaitable<void> saveDisplayName();

 private:
  void saveFailed(const std::string& description);

  const std::shared_ptr<PelkAPIClient> apiClient_;
  const core::Logger log_{"com.pelk.desktop", "GeneralSettings"};
};

}  // namespace pelk
