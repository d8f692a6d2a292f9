#include "Pelk/Workspace/PageStoppedView.h"

#include <utility>

#include "Pelk/Workspace/WidgetStyle.h"

namespace pelk {

PageStoppedView::PageStoppedView(const std::string& reason, std::function<void()> onReload, const RGBColor& bgColor,
                                 const RGBColor& buttonColor)
    : Gtk::Box(Gtk::Orientation::VERTICAL), onReload_(std::move(onReload)), stack_(Gtk::Orientation::VERTICAL, 24) {
  set_name("page-stopped");
  set_hexpand(true);
  set_vexpand(true);
  // Covers the empty view and takes its clicks.
  set_can_target(true);
  applyWidgetStyle(*this, "background-color: " + cssColor(bgColor) + ";");
  stack_.set_vexpand(true);
  stack_.set_valign(Gtk::Align::CENTER);
  stack_.set_halign(Gtk::Align::CENTER);

  title_.set_text("The page stopped");
  setLabelFont(title_, 20, true);
  applyWidgetStyle(title_, "color: " + cssColor(whiteLevel(1)) + ";");

  // The renderer is the usual cause on some Wayland and GPU setups; the variable is WebKit's own.
  messageLabel_.set_text("The process showing the page " + reason +
                         ".\n\nIf the page stays blank, start Pelk with WEBKIT_DISABLE_DMABUF_RENDERER=1.");
  messageLabel_.set_justify(Gtk::Justification::CENTER);
  messageLabel_.set_wrap(true);
  messageLabel_.set_max_width_chars(60);
  setLabelFont(messageLabel_, 13, false, 4);
  applyWidgetStyle(messageLabel_, "color: " + cssColor(whiteLevel(0.45)) + ";");

  reloadLabel_.set_text("Reload");
  setLabelFont(reloadLabel_, 14, true);
  reload_.set_child(reloadLabel_);
  reload_.set_name("reload");
  reload_.set_halign(Gtk::Align::CENTER);
  reload_.set_size_request(120, -1);
  reload_.set_has_frame(false);
  applyWidgetStyle(reload_, "background: none; background-color: " + cssColor(buttonColor) +
                                "; border: none; box-shadow: none; border-radius: 8px; padding: 10px 0;"
                                " min-width: 120px; color: " +
                                cssColor(whiteLevel(1)) + ";");
  reload_.signal_clicked().connect([this] {
    if (onReload_) onReload_();
  });

  stack_.append(title_);
  stack_.append(messageLabel_);
  stack_.append(reload_);
  append(stack_);
}

}  // namespace pelk
