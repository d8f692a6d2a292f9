#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "Pelk/MenuBar/MenuBarViewModel.h"
#include "Platform/Core/Asio.h"
#include "Platform/Core/NotificationCenter.h"

namespace pelk::test {

using PresentedActions = std::vector<MenuBarViewModel::OpenWindowAction>;

// The main-window side of the model's open operations: records the action it was handed.
inline core::awaitable<bool> recordPresenting(std::shared_ptr<PresentedActions> presented,
                                              MenuBarViewModel::OpenWindowAction openWindow) {
  presented->push_back(std::move(openWindow));
  co_return true;
}

// A model for the views' tests, not started (no poll, no observers): only what the views read
// and start, with its open operations recorded in `presented` instead of reaching a window.
inline std::shared_ptr<MenuBarViewModel> makeRecordingModel(core::NotificationCenter& center,
                                                            std::shared_ptr<PresentedActions> presented) {
  return std::make_shared<MenuBarViewModel>(MenuBarViewModel::Collaborators{
      .notifications = &center,
      .ensureMainWindow =
          [presented = std::move(presented)](MenuBarViewModel::OpenWindowAction openWindow) {
            return recordPresenting(presented, std::move(openWindow));
          },
  });
}

}  // namespace pelk::test
