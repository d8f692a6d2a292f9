#include "Pelk/MenuBar/SpacesTabContent.h"

#include <algorithm>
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

SpacesTabContent::~SpacesTabContent() {
  for (auto& [id, row] : rows_) remove(*row);
}

std::vector<Space> SpacesTabContent::sorted(std::vector<Space> spaces,
                                            const std::function<bool(const Space&)>& isLive) {
  std::vector<std::pair<bool, Space>> keyed;
  keyed.reserve(spaces.size());
  for (Space& space : spaces) {
    const bool live = isLive(space);
    keyed.emplace_back(live, std::move(space));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first;
    return a.second.name < b.second.name;
  });
  std::vector<Space> ordered;
  ordered.reserve(keyed.size());
  for (auto& [live, space] : keyed) ordered.push_back(std::move(space));
  return ordered;
}

std::vector<SpaceRow*> SpacesTabContent::rows() {
  std::vector<SpaceRow*> shown;
  for (Gtk::Widget* child = get_first_child(); child; child = child->get_next_sibling()) {
    if (auto* row = dynamic_cast<SpaceRow*>(child)) shown.push_back(row);
  }
  return shown;
}

void SpacesTabContent::rebuild() {
  const std::vector<Space> ordered = sorted(
      viewModel_.spaces.get(), [this](const Space& space) { return !viewModel_.humanSessions(space.id).empty(); });

  // Rows of spaces that are gone go; the others stay, updated and moved into place.
  std::map<std::string, std::unique_ptr<SpaceRow>> kept;
  Gtk::Widget* previous = nullptr;
  for (const Space& space : ordered) {
    if (kept.count(space.id)) continue;  // one row per id
    std::unique_ptr<SpaceRow> row;
    if (auto found = rows_.find(space.id); found != rows_.end()) {
      row = std::move(found->second);
      rows_.erase(found);
    } else {
      row = std::make_unique<SpaceRow>(viewModel_, openWindow_);
      append(*row);
    }
    row->update(space, viewModel_.humanSessions(space.id), viewModel_.humanParticipantNames(space.id));
    if (previous) {
      if (row->get_prev_sibling() != previous) reorder_child_after(*row, *previous);
    } else if (get_first_child() != row.get()) {
      reorder_child_at_start(*row);
    }
    previous = row.get();
    kept.emplace(space.id, std::move(row));
  }
  for (auto& [id, row] : rows_) remove(*row);
  rows_ = std::move(kept);
  empty_.set_visible(rows_.empty());
}

}  // namespace pelk
