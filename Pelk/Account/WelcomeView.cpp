/*
 * Builds the signed-out welcome screen as a vertical box: expanding spacers around an offset bin
 * that holds the main group (logo, title, subtitle, sign-in button and the picker group in its own
 * bin), with the footer below. Mapping records when the screen appeared and starts a frame tick
 * callback; each tick reapplies the WelcomeTransitions state for the clock's time and removes
 * itself once neither the entrance nor the picker reveal is still running. Unmapping also removes
 * the tick callback. Taps on the footer's product name go through the tap counter and can reveal
 * the picker. The dropdown and the stored backend are kept in step through showStoredBackend,
 * whose guard flag keeps its own selection changes from being written back.
 */
#include "Pelk/Account/WelcomeView.h"

#include <gdkmm/display.h>
#include <gtk/gtk.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/stylecontext.h>

#include <cstdio>
#include <vector>

#include "Pelk/Account/AuthManager.h"
#include "Pelk/Account/WelcomeTransitions.h"
#include "Pelk/Core/AppConfiguration.h"
#include "Pelk/Core/BrandColors.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/SettingsStore.h"

namespace pelk {

namespace {

// Channels become percentages, and alpha is the colour's opacity times `opacity`; e.g. red 1,
// green 0.5, blue 0 at full opacity with 0.35 gives "rgba(100.000%, 50.000%, 0.000%, 0.350)".
std::string css(const RGBColor& color, double opacity = 1) {
  char text[96];
  std::snprintf(text, sizeof text, "rgba(%.3f%%, %.3f%%, %.3f%%, %.3f)", color.red * 100, color.green * 100,
                color.blue * 100, color.opacity * opacity);
  return text;
}

// Labels are kept in the order of BackendPicker::items(), so dropdown position i is items()[i];
// pickerSelectionChanged indexes the items by the selected position.
std::vector<Glib::ustring> pickerLabels() {
  std::vector<Glib::ustring> labels;
  for (const auto& item : BackendPicker::items()) labels.emplace_back(item.label);
  return labels;
}

// The screen's look, once per display; every rule is scoped to the screen's own class.
void installStyle(const WelcomeView& view) {
  // Remembers the display that already has the rules, so later views on the same display add no
  // second provider and reuse the colours of the first view.
  static Gdk::Display* installedOn = nullptr;
  const auto display = Gdk::Display::get_default();
  // With no default display nothing is installed or remembered, so the next view tries again.
  if (!display || installedOn == display.get()) return;
  installedOn = display.get();
  const std::string primary = css(view.primaryColor);
  const std::string rules =
      ".pelk-welcome { background-color: " + css(view.bgColor) + "; }\n"
      ".pelk-welcome .welcome-title { font-size: 44px; font-weight: 600; letter-spacing: -0.5px; color: " +
      css(view.textPrimary) + "; }\n"
      ".pelk-welcome .welcome-subtitle { font-size: 16px; font-weight: 400; line-height: 1.5; color: " +
      css(view.textSecondary) + "; }\n"
      // A plain button: no theme chrome in any state, only the rounded fill and its shadow.
      ".pelk-welcome button.welcome-sign-in, .pelk-welcome button.welcome-sign-in:hover,"
      " .pelk-welcome button.welcome-sign-in:active, .pelk-welcome button.welcome-sign-in:focus {"
      " background-color: " + primary + "; background-image: none; border: none; border-radius: 12px;"
      " outline: none; min-height: 0; min-width: 0; padding: 18px 0;"
      " box-shadow: 0 6px 16px " + css(view.primaryColor, 0.35) + "; }\n"
      ".pelk-welcome button.welcome-sign-in label { font-size: 16px; font-weight: 600; color: white; }\n"
      ".pelk-welcome .welcome-picker-title { font-size: 12px; font-weight: 500; color: " + css(view.textMuted) +
      "; }\n"
      // The picker keeps the light scheme whatever the system's.
      ".pelk-welcome dropdown.welcome-picker button { background-color: white; background-image: none; color: " +
      css(view.textPrimary) + "; }\n"
      ".pelk-welcome dropdown.welcome-picker popover contents { background-color: white; color: " +
      css(view.textPrimary) + "; }\n"
      ".pelk-welcome .welcome-caption { font-size: 11px; color: " + css(view.textMuted, 0.8) + "; }\n"
      ".pelk-welcome .welcome-product { font-size: 12px; font-weight: 400; color: " + css(view.textMuted) + "; }\n"
      ".pelk-welcome .welcome-version { font-size: 11px; color: " + css(view.textMuted, 0.7) + "; }\n";
  // Application priority lets these rules override the theme's.
  auto provider = Gtk::CssProvider::create();
  provider->load_from_data(rules);
  Gtk::StyleContext::add_provider_for_display(display, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace

WelcomeView::WelcomeView(Collaborators collaborators)
    : Gtk::Box(Gtk::Orientation::VERTICAL),
      bgColor(BrandColors::welcomeBackground()),
      primaryColor(BrandColors::welcomePrimary()),
      textPrimary(BrandColors::welcomeTextPrimary()),
      textSecondary(BrandColors::welcomeTextSecondary()),
      textMuted(BrandColors::welcomeTextMuted()),
      authManager_(std::move(collaborators.authManager)),
      settings_(std::move(collaborators.settings)),
      clock_(collaborators.clock ? std::move(collaborators.clock) : core::Clock::shared()),
      backendPicker_(settings_, *collaborators.notifications),
      tapCounter_(*collaborators.envPickerUnlocked),
      showEnvPicker_(*collaborators.envPickerUnlocked),
      logo_(clock_),
      picker_(pickerLabels()) {
  set_name("welcome");
  add_css_class("pelk-welcome");
  installStyle(*this);
  buildLayout();
  // The initial selection is shown before the selection signal is connected, so it cannot reach
  // pickerSelectionChanged.
  showStoredBackend();
  // Member slots: the box is trackable, so the connections end with the view.
  settings_->changed().connect(sigc::mem_fun(*this, &WelcomeView::settingChanged));
  picker_.property_selected().signal_changed().connect(sigc::mem_fun(*this, &WelcomeView::pickerSelectionChanged));
  signal_map().connect(sigc::mem_fun(*this, &WelcomeView::onMap));
  // Resetting the ID lets ensureTicking add a fresh callback on the next map.
  signal_unmap().connect([this] {
    if (tickID_) remove_tick_callback(*tickID_);
    tickID_.reset();
  });
  // Before the first map appearedAt_ is empty, so the main group starts in the entrance's state
  // for no time.
  updateAnimations();
}

WelcomeView::~WelcomeView() = default;

// E.g. version "1.2" and build "34" give "v1.2 (34)".
std::string WelcomeView::versionLine() {
  return "v" + AppConfiguration::appVersion() + " (" + AppConfiguration::buildNumber() + ")";
}

void WelcomeView::buildLayout() {
  set_hexpand(true);
  set_vexpand(true);

  topSpacer_.set_vexpand(true);
  bottomSpacer_.set_vexpand(true);

  logo_.set_size_request(80, 80);
  logo_.set_halign(Gtk::Align::CENTER);
  mainGroup_.append(logo_);

  titleLabel_.set_text(title);
  titleLabel_.add_css_class("welcome-title");
  titleLabel_.set_margin_top(48);
  mainGroup_.append(titleLabel_);

  subtitleLabel_.set_text(subtitle);
  subtitleLabel_.add_css_class("welcome-subtitle");
  subtitleLabel_.set_justify(Gtk::Justification::CENTER);
  subtitleLabel_.set_wrap(true);
  subtitleLabel_.set_margin_top(20);
  mainGroup_.append(subtitleLabel_);

  signInLabel_.set_text(signInLabel);
  signInLabel_.set_size_request(360, -1);
  signInButton_.set_child(signInLabel_);
  signInButton_.add_css_class("welcome-sign-in");
  signInButton_.set_halign(Gtk::Align::CENTER);
  signInButton_.set_margin_top(48);
  gtk_widget_set_cursor_from_name(GTK_WIDGET(signInButton_.gobj()), "pointer");  // not wrapped in gtkmm 4.8
  signInButton_.signal_clicked().connect(sigc::mem_fun(*this, &WelcomeView::startSignIn));
  mainGroup_.append(signInButton_);

  pickerTitleLabel_.set_text(pickerTitle);
  pickerTitleLabel_.add_css_class("welcome-picker-title");
  pickerGroup_.append(pickerTitleLabel_);
  picker_.add_css_class("welcome-picker");
  // Titled for assistive technologies only: the label above names it on screen.
  gtk_accessible_update_property(GTK_ACCESSIBLE(picker_.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, pickerTitle, -1);
  picker_.set_size_request(220, -1);
  picker_.set_halign(Gtk::Align::CENTER);
  pickerGroup_.append(picker_);
  captionLabel_.add_css_class("welcome-caption");
  pickerGroup_.append(captionLabel_);
  pickerGroup_.set_halign(Gtk::Align::CENTER);
  pickerBin_.setChild(pickerGroup_);
  pickerBin_.set_margin_top(20);
  // Starts visible only when the unlock flag handed in was already set.
  pickerBin_.set_visible(showEnvPicker_);
  mainGroup_.append(pickerBin_);

  mainGroup_.set_halign(Gtk::Align::CENTER);
  mainBin_.setChild(mainGroup_);

  productLabel_.set_text(productName);
  productLabel_.add_css_class("welcome-product");
  auto tap = Gtk::GestureClick::create();
  // Every click counts as a tap, double clicks included.
  tap->signal_released().connect([this](int, double, double) { handleLogoTap(); });
  productLabel_.add_controller(tap);
  versionLabel_.set_text(versionLine());
  versionLabel_.add_css_class("welcome-version");
  footer_.append(productLabel_);
  footer_.append(versionLabel_);
  footer_.set_halign(Gtk::Align::CENTER);
  footer_.set_margin_bottom(24);

  // The two expanding spacers share the spare height, centring the main group vertically, with the
  // footer last at the bottom.
  append(topSpacer_);
  append(mainBin_);
  append(bottomSpacer_);
  append(footer_);
}

void WelcomeView::handleLogoTap() {
  // Only a tap for which the counter's tap() returns true reveals the picker; once it is shown,
  // further taps change nothing here.
  if (!tapCounter_.tap() || showEnvPicker_) return;
  showEnvPicker_ = true;
  // The reveal is timed from this tap; updateAnimations applies its first state before the group
  // is drawn.
  pickerRevealedAt_ = clock_->now();
  pickerBin_.set_visible(true);
  updateAnimations();
  ensureTicking();
}

void WelcomeView::startSignIn() { authManager_->signIn(); }

void WelcomeView::onMap() {
  // Only the first map sets the time, so a later remap does not replay the entrance.
  if (!appearedAt_) appearedAt_ = clock_->now();
  updateAnimations();
  ensureTicking();
}

void WelcomeView::ensureTicking() {
  // At most one callback, and only while mapped; an unmapped view gets its callback from onMap.
  if (!tickID_ && get_mapped()) tickID_ = add_tick_callback(sigc::mem_fun(*this, &WelcomeView::tick));
}

bool WelcomeView::tick(const Glib::RefPtr<Gdk::FrameClock>&) {
  updateAnimations();
  const bool entering = appearedAt_ && WelcomeTransitions::entranceRunning(secondsSince(*appearedAt_));
  const bool revealing =
      pickerRevealedAt_ && secondsSince(*pickerRevealedAt_) < WelcomeTransitions::pickerRevealDuration;
  // Returning false removes the callback; the ID is cleared first so the unmap handler does not
  // remove it a second time.
  if (entering || revealing) return true;
  tickID_.reset();
  return false;
}

// Clock time now minus `start`, in seconds.
double WelcomeView::secondsSince(core::Duration start) const { return core::toSeconds(clock_->now() - start); }

void WelcomeView::updateAnimations() {
  const GroupPresentation main = WelcomeTransitions::entrance(
      appearedAt_ ? std::optional<double>(secondsSince(*appearedAt_)) : std::nullopt);
  mainGroup_.set_opacity(main.opacity);
  mainBin_.setOffsetY(main.offsetY);
  // Until the picker is revealed its opacity and offset are left alone; the bin's visibility hides
  // it.
  if (pickerRevealedAt_) {
    // Measured, not allocated: the group is laid out only after the frame that reveals it.
    int minimum = 0;
    int natural = 0;
    int minimumBaseline = 0;
    int naturalBaseline = 0;
    // The natural height is what pickerReveal uses to compute the slide offset.
    pickerGroup_.measure(Gtk::Orientation::VERTICAL, -1, minimum, natural, minimumBaseline, naturalBaseline);
    const GroupPresentation picker = WelcomeTransitions::pickerReveal(secondsSince(*pickerRevealedAt_), natural);
    pickerGroup_.set_opacity(picker.opacity);
    pickerBin_.setOffsetY(picker.offsetY);
  }
}

void WelcomeView::pickerSelectionChanged() {
  // showStoredBackend's own set_selected emits this signal; the flag keeps it from calling choose
  // again.
  if (showingStoredBackend_) return;
  const auto& items = BackendPicker::items();
  const guint selected = picker_.get_selected();
  // No selection (GTK_INVALID_LIST_POSITION) or any position past the items is ignored.
  if (selected >= items.size()) return;
  backendPicker_.choose(items[selected].rawValue);
  // Shows what the backend picker stored, with its caption, rather than the raw selection.
  showStoredBackend();
}

void WelcomeView::settingChanged(const std::string& key) {
  // Other settings keys leave the picker as it is.
  if (key == BackendPicker::backendTargetKey || key == BackendPicker::devServerPortKey) showStoredBackend();
}

void WelcomeView::showStoredBackend() {
  showingStoredBackend_ = true;
  const auto index = backendPicker_.selectedIndex();
  // When no stored backend matches an item, the dropdown shows no selection.
  picker_.set_selected(index ? static_cast<guint>(*index) : GTK_INVALID_LIST_POSITION);
  captionLabel_.set_text(backendPicker_.caption());
  showingStoredBackend_ = false;
}

}  // namespace pelk
