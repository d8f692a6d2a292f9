#include "Pelk/MenuBar/MenuBarViewModel.h"

namespace pelk {

MenuBarViewModel::MenuBarViewModel() {
  unreadCount.didChange().connect([this](const std::int64_t&) { objectDidChange_.emit(); });
}

bool MenuBarViewModel::hasActiveHumanSessions() const { return false; }

}  // namespace pelk
