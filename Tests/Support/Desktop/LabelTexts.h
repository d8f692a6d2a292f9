#pragma once

#include <gtkmm/widget.h>

#include <string>
#include <vector>

namespace pelk::test {

// The texts of the labels at or below `root`, depth first. Main thread only.
std::vector<std::string> labelTexts(Gtk::Widget& root);

// The same for the labels on screen only: a widget that is not mapped (a closed drop-down's list,
// a page not shown) is passed over with everything below it.
std::vector<std::string> shownLabelTexts(Gtk::Widget& root);

}  // namespace pelk::test
