#include "Pelk/App/MainWindow.h"

#include <gtk/gtk.h>
#include <gtkmm/application.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include <utility>

namespace pelk {

namespace {

// Styles `widget` alone with `css`, above the theme, below a user's own style sheet.
void addStyle(Gtk::Widget& widget, const char* css) {
  auto provider = Gtk::CssProvider::create();
  provider->load_from_data(css);
  widget.get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// GL without buffer age (Mesa's software rasteriser, say) repaints the whole window on every frame
// of any animation in it, and only flat colour is cheap to repaint that often: what the window
// itself draws around its content keeps to that.
// - The header bar makes the window draw its own frame. Without a compositing manager the theme
//   draws that frame as inset shadows across the whole window (Adwaita's "solid-csd" frame: two
//   of its three cover every pixel), which made each frame of the loading screen's pulse cost
//   four times the pulse itself. The border and the padding around the content stay; they draw
//   as flat strips.
// - The header bar's background keeps the theme's colour without its gradient.
void keepChromeFlat(Gtk::Window& window, Gtk::HeaderBar& headerBar) {
  addStyle(window, "window.solid-csd { box-shadow: none; }");
  addStyle(headerBar, "headerbar { background-image: none; }");
}

}  // namespace

MainWindow::MainWindow(Gtk::Application& application, MainWindowDefaultSize defaultSize, ContentFactory makeContent)
    : application_(application), defaultSize_(defaultSize), makeContent_(std::move(makeContent)) {
  set_name(identifier);
  set_title("");
  headerBar_.set_title_widget(emptyTitle_);
  set_titlebar(headerBar_);
  set_show_menubar(true);
  set_default_size(defaultSize.width, defaultSize.height);
  set_hide_on_close(true);
  keepChromeFlat(*this, headerBar_);
}

void MainWindow::setContent(Gtk::Widget* content) { set_child(*content); }

void MainWindow::on_show() {
  // Runs before the window maps, so new content maps with it. A closed window is only hidden, and
  // can be shown again by anything that still has it, also before the main loop has turned.
  if (!get_application()) application_.add_window(*this);
  if (!get_child() && makeContent_) {
    if (Gtk::Widget* content = makeContent_()) setContent(content);
  }
  Gtk::ApplicationWindow::on_show();
}

bool MainWindow::on_close_request() {
  // Runs once every earlier handler has let the close go ahead. Hiding alone would leave the page
  // running behind a closed window; dropping the content here, before the window hides, ends it.
  // The focus goes first: GTK otherwise moves it off a removed child only at the window's next
  // layout, which a hidden window never has, and keeps the focused widget (the web view, with its
  // page) and its ancestors referenced until then.
  unset_focus();
  unset_child();
  return Gtk::ApplicationWindow::on_close_request();
}

}  // namespace pelk
