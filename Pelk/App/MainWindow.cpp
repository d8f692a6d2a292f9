#include "Pelk/App/MainWindow.h"

namespace pelk {

MainWindow::MainWindow(MainWindowDefaultSize defaultSize) : defaultSize_(defaultSize) {
  set_name(identifier);
  set_title("");
  headerBar_.set_title_widget(emptyTitle_);
  set_titlebar(headerBar_);
  set_show_menubar(true);
  set_default_size(defaultSize.width, defaultSize.height);
  set_hide_on_close(true);
}

void MainWindow::setContent(Gtk::Widget* content) { set_child(*content); }

}  // namespace pelk
