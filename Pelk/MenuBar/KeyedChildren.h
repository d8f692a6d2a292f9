#pragma once

#include <gtkmm/box.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Pelk/MenuBar/NextFrameTurn.h"

namespace pelk {

// The height `widget` asks for at `width` (-1: any).
inline int naturalHeight(Gtk::Widget& widget, int width = -1) {
  int minimum = 0, natural = 0, minimumBaseline = -1, naturalBaseline = -1;
  widget.measure(Gtk::Orientation::VERTICAL, width, minimum, natural, minimumBaseline, naturalBaseline);
  return natural;
}

// Makes a box show one child per item of a list, in the list's order, keeping each child by the
// item's `id` across calls: children of items still listed stay (given the item through `update`
// and moved into place, so hover and focus survive), those of items gone are removed, new ones
// come from `make`. An id listed twice shows once, at its first place. Other children of the box
// end up after them.
//
// A long list is built a screenful at a time: one `show` makes new children (the first ones in the
// list's order) until their natural heights add up to `screenHeight`, leaves the others' places out
// for now and, when some are left, calls `more` after the next frame (see NextFrameTurn), where the
// owner shows its list as it then stands. So the first frame of a hundred cards costs the few the
// panel has room for. A box that its shown window does not show (a hidden tab) gets none before
// that frame. Owners should tell an empty list by the items, not by the children.
//
// Destroying it removes its children from the box and drops a pending `more`; the box must outlive it.
// Thread-safety: main thread only (GTK).
template <class Child>
class KeyedChildren {
 public:
  KeyedChildren(Gtk::Box& box, int screenHeight, std::function<void()> more)
      : box_(box), screenHeight_(screenHeight), more_(std::move(more)), turn_(box) {}
  ~KeyedChildren() {
    turn_.cancel();
    for (auto& [id, child] : children_) box_.remove(*child);
  }
  KeyedChildren(const KeyedChildren&) = delete;
  KeyedChildren& operator=(const KeyedChildren&) = delete;

  // `shownAbove`: the height of what the owner shows above the box, which takes from the first screenful.
  template <class Item, class Make, class Update>
  void show(const std::vector<Item>& items, Make make, Update update, int shownAbove = 0) {
    std::map<std::string, std::unique_ptr<Child>> kept;
    // Outside a turn the screenful counts what is already shown above; in one, only what it makes.
    const bool inTurn = inTurn_;
    const int screen = inTurn || !hiddenInShownWindow() ? screenHeight_ : 0;
    const int width = widthFor(box_);
    int filled = inTurn ? 0 : shownAbove;
    bool left = false;
    Gtk::Widget* previous = nullptr;
    for (const Item& item : items) {
      if (kept.count(item.id)) continue;
      std::unique_ptr<Child> child;
      if (auto found = children_.find(item.id); found != children_.end()) {
        child = std::move(found->second);
        children_.erase(found);
        // A turn follows no change: each change of the list is shown when it happens.
        if (!inTurn) update(*child, item);
        if (!inTurn && filled < screen) {
          filled += child->get_height() > 0 ? child->get_height() : naturalHeight(*child, width);
        }
      } else if (filled < screen) {
        child = make();
        box_.append(*child);
        update(*child, item);
        filled += naturalHeight(*child, width);
      } else {
        left = true;
        continue;
      }
      if (previous) {
        if (child->get_prev_sibling() != previous) box_.reorder_child_after(*child, *previous);
      } else if (box_.get_first_child() != child.get()) {
        box_.reorder_child_at_start(*child);
      }
      previous = child.get();
      kept.emplace(item.id, std::move(child));
    }
    for (auto& [id, child] : children_) box_.remove(*child);
    children_ = std::move(kept);
    if (left) {
      turn_.schedule([this] {
        inTurn_ = true;
        const Leave leave{inTurn_};
        more_();
      });
    } else {
      turn_.cancel();
    }
  }

  bool empty() const noexcept { return children_.empty(); }
  // The children in the order shown.
  std::vector<Child*> shown() const {
    std::vector<Child*> children;
    for (Gtk::Widget* widget = box_.get_first_child(); widget; widget = widget->get_next_sibling()) {
      if (auto* child = dynamic_cast<Child*>(widget)) children.push_back(child);
    }
    return children;
  }
  // Whether every item of the last list shown has its child.
  bool complete() const noexcept { return !turn_.pending(); }

 private:
  struct Leave {
    bool& inTurn;
    ~Leave() { inTurn = false; }
  };

  bool hiddenInShownWindow() const { return NextFrameTurn::shownWindowOf(box_) && !box_.get_mapped(); }

  // The width the layout will likely give the box's children, so that it finds their heights
  // measured: the box's, or while it has none (hidden while empty), its nearest ancestor's.
  static int widthFor(const Gtk::Widget& box) {
    for (const Gtk::Widget* widget = &box; widget; widget = widget->get_parent()) {
      if (widget->get_width() > 0) return widget->get_width();
    }
    return -1;
  }

  Gtk::Box& box_;
  const int screenHeight_;
  const std::function<void()> more_;
  std::map<std::string, std::unique_ptr<Child>> children_;
  bool inTurn_ = false;
  NextFrameTurn turn_;
};

}  // namespace pelk
