/*
 * Shows a shared item's read state as an icon and a label, redrawn only when the read-time text
 * changes.
 */
#include "Pelk/MenuBar/ReadReceiptRow.h"

namespace pelk {

ReadReceiptRow::ReadReceiptRow() : Gtk::Box(Gtk::Orientation::HORIZONTAL) {
  add_css_class("menu-bar-read-receipt");
  set_valign(Gtk::Align::CENTER);
  icon_.add_css_class("menu-bar-read-receipt-icon");
  label_.set_use_markup(false);
  label_.add_css_class("menu-bar-read-receipt-text");
  append(icon_);
  append(label_);
}

void ReadReceiptRow::update(const ShareNotificationItem& item, std::chrono::system_clock::time_point now) {
  // Null both when readAt is absent and when it does not parse.
  const std::optional<std::string> readText = ShareNotificationItem::relativeTimeText(item.readAt, now);
  // Compares the rendered text, not the item, so the row changes when "Read 5m ago" becomes "Read
  // 6m ago", not on every call.
  if (shown_ && readText == shownText_) return;
  shown_ = true;
  shownText_ = readText;
  read_ = readText.has_value();
  if (read_) {
    icon_.set_from_icon_name("com.pelk.desktop.checkmark-circle-fill-symbolic");
    label_.set_text("Read " + *readText);
    add_css_class("read");
  } else {
    icon_.set_from_icon_name("com.pelk.desktop.eye-slash-symbolic");
    label_.set_text("Not yet read");
    remove_css_class("read");
  }
}

}  // namespace pelk
