#include "Pelk/App/UpdateCheckerViewModel.h"

#include <utility>

namespace pelk {

UpdateCheckerViewModel::UpdateCheckerViewModel(std::shared_ptr<desktop::Updater> updater)
    : updater_(std::move(updater)) {
  updaterChanged(updater_->canCheckForUpdates().get());
  // sigc::trackable disconnects this when the view model goes first.
  updater_->canCheckForUpdates().didChange().connect(sigc::mem_fun(*this, &UpdateCheckerViewModel::updaterChanged));
}

void UpdateCheckerViewModel::updaterChanged(const bool& value) { canCheckForUpdates = value; }

}  // namespace pelk
