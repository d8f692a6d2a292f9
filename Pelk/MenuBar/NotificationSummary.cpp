#include "Pelk/MenuBar/NotificationSummary.h"

#include "Pelk/MenuBar/CssClass.h"

namespace pelk {

namespace {

void plain(Gtk::Label& label, const char* cssClass) {
  label.set_use_markup(false);
  label.set_use_underline(false);
  label.set_halign(Gtk::Align::START);
  label.set_xalign(0);
  label.add_css_class(cssClass);
}

// Up to `lines` lines, wrapped at word boundaries, the last one ellipsised.
void wrapped(Gtk::Label& label, int lines) {
  label.set_wrap(true);
  label.set_wrap_mode(Pango::WrapMode::WORD_CHAR);
  label.set_lines(lines);
  label.set_ellipsize(Pango::EllipsizeMode::END);
  // Wrapping labels otherwise ask for their full length as natural width.
  label.set_max_width_chars(1);
  label.set_hexpand(true);
  label.set_halign(Gtk::Align::FILL);
}

void showOptional(Gtk::Label& label, const std::optional<std::string>& text, const std::string& shown) {
  const bool visible = text.has_value() && !text->empty();
  label.set_visible(visible);
  label.set_text(visible ? shown : "");
}

}  // namespace

NotificationSummary::NotificationSummary() : Gtk::Box(Gtk::Orientation::VERTICAL) {
  add_css_class("menu-bar-summary");
  set_hexpand(true);
  header_.add_css_class("menu-bar-summary-header");
  header_.set_valign(Gtk::Align::BASELINE);
  plain(name_, "menu-bar-summary-name");
  name_.set_single_line_mode(true);
  name_.set_ellipsize(Pango::EllipsizeMode::END);
  name_.set_hexpand(true);
  name_.set_valign(Gtk::Align::BASELINE);
  plain(time_, "menu-bar-summary-time");
  time_.set_valign(Gtk::Align::BASELINE);
  time_.set_halign(Gtk::Align::END);
  header_.append(name_);
  header_.append(time_);
  append(header_);

  plain(title_, "menu-bar-summary-title");
  wrapped(title_, 2);
  append(title_);
  plain(message_, "menu-bar-summary-message");
  wrapped(message_, 2);
  append(message_);
  plain(detail_, "menu-bar-summary-detail");
  detail_.set_single_line_mode(true);
  detail_.set_ellipsize(Pango::EllipsizeMode::MIDDLE);
  // The card's width, not the text's: the middle is cut to fit it.
  detail_.set_max_width_chars(1);
  detail_.set_hexpand(true);
  detail_.set_halign(Gtk::Align::FILL);
  append(detail_);
}

void NotificationSummary::update(const Content& content) {
  if (shown_ && content == content_) return;
  shown_ = true;
  content_ = content;
  name_.set_text(content.name);
  time_.set_text(content.timeAgo);
  title_.set_text(content.title);
  showOptional(message_, content.message, "\"" + content.message.value_or("") + "\"");
  // One line: a body's line breaks would otherwise end it early.
  std::string detail = content.detailText.value_or("");
  for (char& c : detail) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  showOptional(detail_, content.detailText, detail);
  setCssClass(*this, "emphasized", content.isEmphasized);
}

}  // namespace pelk
