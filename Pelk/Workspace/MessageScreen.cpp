/*
 * Builds the shared full-view message screen: a vertical box filling the view, holding a centred
 * column with a title, a wrapped message and one styled action button. All styling goes through
 * inline CSS and font helpers from WidgetStyle; nothing changes after construction.
 */
#include "Pelk/Workspace/MessageScreen.h"

#include <utility>

#include "Pelk/Workspace/WidgetStyle.h"

namespace pelk {

MessageScreen::MessageScreen(const char* name, const std::string& title, const std::string& message,
                             const char* actionName, const std::string& actionText, std::function<void()> onAction,
                             const RGBColor& bgColor, const RGBColor& buttonColor)
    : Gtk::Box(Gtk::Orientation::VERTICAL), onAction_(std::move(onAction)), column_(Gtk::Orientation::VERTICAL, 24) {
  set_name(name);
  set_hexpand(true);
  set_vexpand(true);
  applyWidgetStyle(*this, "background-color: " + cssColor(bgColor) + ";");
  column_.set_vexpand(true);
  column_.set_valign(Gtk::Align::CENTER);
  column_.set_halign(Gtk::Align::CENTER);

  title_.set_text(title);
  setLabelFont(title_, 20, true);
  applyWidgetStyle(title_, "color: " + cssColor(whiteLevel(1)) + ";");

  message_.set_text(message);
  message_.set_justify(Gtk::Justification::CENTER);
  message_.set_wrap(true);
  // The text wraps at about 60 characters, so long messages stay a narrow centred block.
  message_.set_max_width_chars(60);
  // 13 px text with 4 px more between its lines than the font's own spacing.
  setLabelFont(message_, 13, false, 4);
  applyWidgetStyle(message_, "color: " + cssColor(whiteLevel(0.45)) + ";");

  actionLabel_.set_text(actionText);
  setLabelFont(actionLabel_, 14, true);
  action_.set_child(actionLabel_);
  action_.set_name(actionName);
  action_.set_halign(Gtk::Align::CENTER);
  // The button is at least 120 px wide; -1 leaves its height natural.
  action_.set_size_request(120, -1);
  action_.set_has_frame(false);
  // The background image and frame are cleared so that only buttonColor shows behind the label.
  applyWidgetStyle(action_,
                   "background: none; background-color: " + cssColor(buttonColor) +
                       "; border: none; box-shadow: none; border-radius: 8px; padding: 10px 0; min-width: 120px;"
                       " color: " +
                       cssColor(whiteLevel(1)) + ";");
  // The button is a member, so its connection cannot outlive `this`; an empty onAction_ makes a
  // click do nothing.
  action_.signal_clicked().connect([this] {
    if (onAction_) onAction_();
  });

  column_.append(title_);
  column_.append(message_);
  column_.append(action_);
  append(column_);
}

}  // namespace pelk
