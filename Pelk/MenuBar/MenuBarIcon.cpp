#include "Pelk/MenuBar/MenuBarIcon.h"

namespace pelk {

std::string MenuBarIcon::iconName() const { return "com.pelk.desktop"; }

std::string MenuBarIcon::status() const { return hasUnread || hasLiveSession ? "NeedsAttention" : "Active"; }

std::string MenuBarIcon::toolTipTitle() const { return "Pelk"; }

std::string MenuBarIcon::toolTipDescription() const {
  if (hasUnread && hasLiveSession) return "Unread shares · Live session";
  if (hasUnread) return "Unread shares";
  if (hasLiveSession) return "Live session";
  return "";
}

}  // namespace pelk
