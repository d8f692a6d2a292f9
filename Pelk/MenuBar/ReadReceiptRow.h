#pragma once

#include <gtkmm/box.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include <chrono>
#include <optional>
#include <string>

#include "Pelk/MenuBar/ShareNotificationItem.h"

namespace pelk {

// Under a share the user sent: a green check and "Read 5m ago" once the recipient read it,
// otherwise "Not yet read" (also when the read time does not parse).
//
// Thread-safety: main thread only (GTK).
class ReadReceiptRow : public Gtk::Box {
 public:
  ReadReceiptRow();

  // Shows `item`'s read state as of `now`.
  void update(const ShareNotificationItem& item, std::chrono::system_clock::time_point now);

  bool isRead() const noexcept { return read_; }
  Gtk::Image& icon() noexcept { return icon_; }
  Gtk::Label& label() noexcept { return label_; }

 private:
  bool read_ = false;
  std::optional<std::string> shownText_;
  bool shown_ = false;
  Gtk::Image icon_;
  Gtk::Label label_;
};

}  // namespace pelk
