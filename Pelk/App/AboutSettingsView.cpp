/*
 * Builds the About pane as a vertical box whose two expanding spacers centre the icon, name,
 * tagline, version and link. The icon comes from the desktop theme when it has the application's
 * icon, else from the compiled-in resource. Activating the link goes through openURL_ instead of
 * GTK's handler.
 */
#include "Pelk/App/AboutSettingsView.h"

#include <gdkmm/display.h>
#include <glibmm/markup.h>
#include <gtkmm/icontheme.h>

#include <utility>

#include "Pelk/Core/AppConfiguration.h"
#include "Pelk/Workspace/WorkspaceResources.h"
#include "Platform/Core/URL.h"
#include "Platform/Desktop/URLLauncher.h"

namespace pelk {

namespace {

// The application's own icon, as the desktop's icon theme has it once installed; otherwise the
// copy compiled into the program.
void showApplicationIcon(Gtk::Image& image) {
  const auto display = Gdk::Display::get_default();
  // No display means no theme, so the compiled-in copy is used.
  const auto theme = display ? Gtk::IconTheme::get_for_display(display) : Glib::RefPtr<Gtk::IconTheme>();
  if (theme && theme->has_icon(AboutSettingsView::iconName)) {
    image.set_from_icon_name(AboutSettingsView::iconName);
  } else {
    // Registers the workspace resources before set_from_resource reads from them.
    registerWorkspaceResources();
    image.set_from_resource("/com/pelk/desktop/talvex-icon.png");
  }
  image.set_pixel_size(AboutSettingsView::iconSize);
  image.set_size_request(AboutSettingsView::iconSize, AboutSettingsView::iconSize);
}

Gtk::Widget& spacer() {
  // Managed, so the box that appends it owns it.
  auto* box = Gtk::make_managed<Gtk::Box>();
  box->set_vexpand(true);
  return *box;
}

}  // namespace

AboutSettingsView::AboutSettingsView(OpenURL openURL)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 16),
      openURL_(openURL ? std::move(openURL) : OpenURL(&desktop::URLLauncher::open)) {
  set_name("about-settings");
  set_hexpand(true);
  set_halign(Gtk::Align::FILL);
  set_margin(20);

  append(spacer());

  showApplicationIcon(icon_);
  icon_.set_halign(Gtk::Align::CENTER);
  append(icon_);

  auto* name = Gtk::make_managed<Gtk::Label>();
  // The product name goes into the markup unescaped; the version line below is escaped.
  name->set_markup(std::string("<span font_family=\"monospace\" weight=\"bold\">") + productName + "</span>");
  name->add_css_class("title-1");
  append(*name);

  auto* taglineLabel = Gtk::make_managed<Gtk::Label>(tagline);
  taglineLabel->add_css_class("dim-label");
  append(*taglineLabel);

  versionLabel_.set_markup("<span font_family=\"monospace\">" +
                           Glib::Markup::escape_text(versionLine(AppConfiguration::appVersion(),
                                                                 AppConfiguration::buildNumber())) +
                           "</span>");
  versionLabel_.add_css_class("caption");
  versionLabel_.add_css_class("dim-label");
  append(versionLabel_);

  link_.set_label(linkTitle());
  link_.set_uri(linkAddress());
  link_.set_halign(Gtk::Align::CENTER);
  // Through the launcher, not GTK's own handler, so the address goes where every other one goes.
  link_.signal_activate_link().connect(
      [this]() -> bool {
        openURL_(link_.get_uri());
        return true;
      },
      false);
  append(link_);

  append(spacer());
}

std::string AboutSettingsView::versionLine(const std::string& version, const std::string& build) {
  return "Version " + version + " (" + build + ")";
}

std::string AboutSettingsView::linkTitle() {
  const auto url = core::URL::parse(AppConfiguration::productionWebURL);
  // If the configured address does not parse, the fixed host is used; linkAddress rebuilds the
  // address from the host alone, dropping any path.
  return url ? url->host() : std::string("app.pelk.dev");
}

std::string AboutSettingsView::linkAddress() { return "https://" + linkTitle(); }

}  // namespace pelk
