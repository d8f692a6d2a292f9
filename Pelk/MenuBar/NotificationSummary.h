#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <optional>
#include <string>

namespace pelk {

// The text of a share card: who and when on the first line, the title, the sharer's note in
// quotes, and the body in small monospaced type. Everything is shown as plain text, never markup:
// it all comes from other people.
//
// Thread-safety: main thread only (GTK).
class NotificationSummary : public Gtk::Box {
 public:
  struct Content {
    std::string name;
    std::string timeAgo;
    std::string title;
    std::optional<std::string> message;
    std::optional<std::string> detailText;
    bool isEmphasized = false;

    friend bool operator==(const Content&, const Content&) = default;
  };

  NotificationSummary();

  // Shows `content`, touching only what changed. An absent or empty message or detail hides its
  // line.
  void update(const Content& content);

  const Content& content() const noexcept { return content_; }
  Gtk::Label& nameLabel() noexcept { return name_; }
  Gtk::Label& timeLabel() noexcept { return time_; }
  Gtk::Label& titleLabel() noexcept { return title_; }
  Gtk::Label& messageLabel() noexcept { return message_; }
  Gtk::Label& detailLabel() noexcept { return detail_; }

 private:
  Content content_;
  bool shown_ = false;
  Gtk::Box header_{Gtk::Orientation::HORIZONTAL};
  Gtk::Label name_;
  Gtk::Label time_;
  Gtk::Label title_;
  Gtk::Label message_;
  Gtk::Label detail_;
};

}  // namespace pelk
