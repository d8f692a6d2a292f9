#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/stack.h>
#include <gtkmm/togglebutton.h>

#include <array>
#include <functional>
#include <string>

#include "Pelk/MenuBar/ForYouTabContent.h"
#include "Pelk/MenuBar/MenuBarTab.h"
#include "Pelk/MenuBar/PanelSize.h"
#include "Pelk/MenuBar/SharedByYouTabContent.h"
#include "Pelk/MenuBar/SpacesTabContent.h"

namespace pelk {

class MenuBarViewModel;

// The menu-bar panel's content over the application's model (observed; its tasks keep it while
// they run, so it must be owned by a shared_ptr): a header with
// the mark and "Open", the tab buttons, the selected tab's content (scrolling once taller than
// `maxContentHeight`), "Quit Pelk" and the version line.
//
// Opening or closing the panel starts nothing: it shows what the model holds, and follows it live.
// The selected tab changes only through its buttons, so refreshes underneath keep it.
//
// Sizes and colours are in the style sheet MenuBarView.css, loaded once for the display.
//
// Thread-safety: main thread only (GTK).
class MenuBarView : public Gtk::Box {
 public:
  struct Actions {
    // Opens the application's main window; "Open" hands it to the model's openMainWindow, in a
    // task the view does not wait for.
    std::function<void()> openWindow;
    // Ends the application at once, without asking.
    std::function<void()> terminate;
  };

  MenuBarView(MenuBarViewModel& viewModel, Actions actions);

  static constexpr int width = PanelSize::width;
  static constexpr int maxContentHeight = PanelSize::maxContentHeight;

  MenuBarTab selectedTab() const noexcept { return selectedTab_; }

  // The parts a user presses, for the tests that press them.
  Gtk::Button& openButton() noexcept { return openButton_; }
  Gtk::Button& quitButton() noexcept { return quitButton_; }
  Gtk::ToggleButton& tabButton(MenuBarTab tab) noexcept { return tabButtons_[index(tab)]; }
  Gtk::ScrolledWindow& contentScroller() noexcept { return content_; }
  // A tab's content box: "Spaces" holds spacesTab(), "For You" forYouTab(), "Shared" sharedTab().
  Gtk::Box& tabContent(MenuBarTab tab) noexcept { return tabContents_[index(tab)]; }
  SpacesTabContent& spacesTab() noexcept { return spaces_; }
  // The share feed's tabs.
  ForYouTabContent& forYouTab() noexcept { return forYou_; }
  SharedByYouTabContent& sharedTab() noexcept { return shared_; }

  // Loads the panel's style sheet and the mark's icon folder for `widget`'s display; once per
  // display. Main thread only.
  static void installStyle(Gtk::Widget& widget);

 private:
  static std::size_t index(MenuBarTab tab) noexcept { return static_cast<std::size_t>(tab); }
  void buildHeader();
  void buildTabs();
  void buildQuitRow();
  void select(MenuBarTab tab);
  void updateTitles();
  void open();

  MenuBarViewModel& viewModel_;
  const Actions actions_;
  MenuBarTab selectedTab_ = MenuBarTab::spaces;

  Gtk::Box header_{Gtk::Orientation::HORIZONTAL};
  Gtk::Label title_{"Pelk"};
  Gtk::Button openButton_;
  Gtk::Box tabs_{Gtk::Orientation::HORIZONTAL};
  std::array<Gtk::ToggleButton, 3> tabButtons_;
  Gtk::ScrolledWindow content_;
  Gtk::Stack stack_;
  std::array<Gtk::Box, 3> tabContents_;
  SpacesTabContent spaces_;
  // The share feed's tabs.
  ForYouTabContent forYou_;
  SharedByYouTabContent shared_;
  Gtk::Button quitButton_;
  Gtk::Label version_;
};

}  // namespace pelk
