/*
 * Registers one application action, mirrors the checker's canCheckForUpdates in its enabled state,
 * and removes the action by name on destruction. The menu item refers to the action only by its
 * "app." name, so it can be made without a view.
 */
#include "Pelk/App/CheckForUpdatesView.h"

#include <string>

#include "Pelk/App/UpdateCheckerViewModel.h"

namespace pelk {

CheckForUpdatesView::CheckForUpdatesView(Gio::ActionMap& actions, UpdateCheckerViewModel& checker)
    : actions_(actions), checker_(checker), action_(Gio::SimpleAction::create(actionName)) {
  action_->signal_activate().connect([this](const Glib::VariantBase&) { checker_.updater().checkForUpdates(); });
  // Seed the enabled state from the current value; the connection below only follows later
  // changes.
  action_->set_enabled(checker_.canCheckForUpdates.get());
  // A member slot, so sigc::trackable disconnects it should this view go before the checker.
  checker_.canCheckForUpdates.didChange().connect(sigc::mem_fun(*this, &CheckForUpdatesView::availabilityChanged));
  actions_.add_action(action_);
}

CheckForUpdatesView::~CheckForUpdatesView() { actions_.remove_action(actionName); }

void CheckForUpdatesView::availabilityChanged(const bool& canCheck) { action_->set_enabled(canCheck); }

Glib::RefPtr<Gio::MenuItem> CheckForUpdatesView::menuItem() {
  return Gio::MenuItem::create(title, std::string("app.") + actionName);
}

}  // namespace pelk
