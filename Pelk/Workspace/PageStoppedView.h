#pragma once

#include <functional>
#include <string>

#include "Pelk/Core/RGBColor.h"
#include "Pelk/Workspace/MessageScreen.h"

namespace pelk {

// What the web view shows over itself when its web process ended on its own: the page is gone and
// WebKit leaves the view empty. Across the whole view: "The page stopped", why, what to set when it
// keeps happening, and a "Reload" button. What Reload does is the caller's `onReload`.
//
// Thread-safety: main thread only (GTK).
class PageStoppedView : public MessageScreen {
 public:
  // `reason`: how the process ended, as the coordinator words it ("crashed", ...).
  PageStoppedView(const std::string& reason, std::function<void()> onReload, const RGBColor& bgColor,
                  const RGBColor& buttonColor);

  Gtk::Button& reloadButton() noexcept { return actionButton(); }
};

}  // namespace pelk
