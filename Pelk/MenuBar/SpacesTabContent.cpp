/*
 * Shows the Spaces tab. Any change to the model's spaces or active sessions runs rebuild(), which
 * orders the spaces live-first and then by name. It hands that order to the keyed row container,
 * which updates each row with the space's human sessions and participant names.
 */
#include "Pelk/MenuBar/SpacesTabContent.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "Pelk/MenuBar/MenuBarViewModel.h"

namespace pelk {

SpacesTabContent::SpacesTabContent(MenuBarViewModel& viewModel, std::function<void()> openWindow)
    : Gtk::Box(Gtk::Orientation::VERTICAL), viewModel_(viewModel), openWindow_(std::move(openWindow)) {
  add_css_class("menu-bar-spaces");
  empty_.add_css_class("menu-bar-empty");
  empty_.set_halign(Gtk::Align::START);
  append(empty_);
  viewModel_.spaces.didChange().connect(sigc::hide(sigc::mem_fun(*this, &SpacesTabContent::rebuild)));
  viewModel_.activeSessions.didChange().connect(sigc::hide(sigc::mem_fun(*this, &SpacesTabContent::rebuild)));
  rebuild();
}

std::vector<Space> SpacesTabContent::sorted(std::vector<Space> spaces,
                                            const std::function<bool(const Space&)>& isLive) {
  // Liveness is computed once per space before sorting, so the predicate runs once per space
  // rather than on every comparison.
  std::vector<std::pair<bool, Space>> keyed;
  keyed.reserve(spaces.size());
  for (Space& space : spaces) {
    const bool live = isLive(space);
    keyed.emplace_back(live, std::move(space));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    // When the flags differ, a.first decides: live (true) sorts before idle. Equal flags fall
    // through to the name comparison, and stable_sort keeps the model's order for equal names. For
    // example, live "b", idle "a" and live "a" become live "a", live "b", idle "a".
    if (a.first != b.first) return a.first;
    return a.second.name < b.second.name;
  });
  std::vector<Space> ordered;
  ordered.reserve(keyed.size());
  for (auto& [live, space] : keyed) ordered.push_back(std::move(space));
  return ordered;
}

void SpacesTabContent::rebuild() {
  // A space counts as live when it has at least one human session; the same lookup feeds each
  // row's dot and names below.
  const std::vector<Space> ordered = sorted(
      viewModel_.spaces.get(), [this](const Space& space) { return !viewModel_.humanSessions(space.id).empty(); });

  rows_.show(
      ordered, [this] { return std::make_unique<SpaceRow>(viewModel_, openWindow_); },
      [this](SpaceRow& row, const Space& space) {
        row.update(space, viewModel_.humanSessions(space.id), viewModel_.humanParticipantNames(space.id));
      });
  // The empty label shows exactly when the model has no spaces.
  empty_.set_visible(ordered.empty());
}

}  // namespace pelk
