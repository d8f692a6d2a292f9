#pragma once

#include <giomm/actionmap.h>
#include <giomm/menuitem.h>
#include <giomm/simpleaction.h>
#include <sigc++/trackable.h>

namespace pelk {

class UpdateCheckerViewModel;

// The "Check for Updates…" command: an application action, enabled exactly while the checker
// says a check may start, whose activation asks the checker's updater for a check.
//
// Thread-safety: main thread only.
class CheckForUpdatesView : public sigc::trackable {
 public:
  static constexpr const char* title = "Check for Updates\u2026";
  static constexpr const char* actionName = "check-for-updates";

  // Adds the action to `actions`; the checker must outlive this view.
  CheckForUpdatesView(Gio::ActionMap& actions, UpdateCheckerViewModel& checker);
  ~CheckForUpdatesView();
  CheckForUpdatesView(const CheckForUpdatesView&) = delete;
  CheckForUpdatesView& operator=(const CheckForUpdatesView&) = delete;

  static Glib::RefPtr<Gio::MenuItem> menuItem();

 private:
  void availabilityChanged(const bool& canCheck);

  Gio::ActionMap& actions_;
  UpdateCheckerViewModel& checker_;
  Glib::RefPtr<Gio::SimpleAction> action_;
};

}  // namespace pelk
