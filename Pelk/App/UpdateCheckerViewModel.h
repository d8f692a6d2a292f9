#pragma once

#include <sigc++/trackable.h>

#include <memory>

#include "Platform/Core/Published.h"
#include "Platform/Desktop/Updater.h"

namespace pelk {

// Mirrors the updater's availability for the "Check for Updates…" command: the current value at
// once, then every change. The mirroring ends with the view model.
//
// Thread-safety: main thread only.
class UpdateCheckerViewModel : public sigc::trackable {
 public:
  explicit UpdateCheckerViewModel(std::shared_ptr<desktop::Updater> updater);
  UpdateCheckerViewModel(const UpdateCheckerViewModel&) = delete;
  UpdateCheckerViewModel& operator=(const UpdateCheckerViewModel&) = delete;

  core::Published<bool> canCheckForUpdates{false};

  desktop::Updater& updater() const noexcept { return *updater_; }

 private:
  void updaterChanged(const bool& value);

  const std::shared_ptr<desktop::Updater> updater_;
};

}  // namespace pelk
