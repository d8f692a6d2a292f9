/*
 * Builds the connection error screen on MessageScreen, which holds the title, the message and the
 * Retry button, then adds the offline symbol at the head of its column.
 */
#include "Pelk/Workspace/ConnectionErrorView.h"

#include <utility>

#include "Pelk/Workspace/WidgetStyle.h"

namespace pelk {

ConnectionErrorView::ConnectionErrorView(std::string message, std::function<void()> onRetry, const RGBColor& bgColor,
                                         const RGBColor& buttonColor)
    : MessageScreen("connection-error", "Connection Failed", message, "retry", "Retry", std::move(onRetry), bgColor,
                    buttonColor),
      message_(std::move(message)) {
  symbol_.set_from_icon_name(symbolName);
  symbol_.set_pixel_size(48);
  applyWidgetStyle(symbol_, "color: " + cssColor(whiteLevel(0.3)) + ";");
  // Prepended once the base has built its column, so the symbol comes first in it.
  column().prepend(symbol_);
}

}  // namespace pelk
