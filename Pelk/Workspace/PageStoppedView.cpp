#include "Pelk/Workspace/PageStoppedView.h"

#include <utility>

namespace pelk {

// The renderer is the usual cause on some Wayland and GPU setups; the variable is WebKit's own.
PageStoppedView::PageStoppedView(const std::string& reason, std::function<void()> onReload, const RGBColor& bgColor,
                                 const RGBColor& buttonColor)
    : MessageScreen("page-stopped", "The page stopped",
                    "The process showing the page " + reason +
                        ".\n\nIf the page stays blank, start Pelk with WEBKIT_DISABLE_DMABUF_RENDERER=1.",
                    "reload", "Reload", std::move(onReload), bgColor, buttonColor) {
  // Covers the empty view and takes its clicks.
  set_can_target(true);
}

}  // namespace pelk
