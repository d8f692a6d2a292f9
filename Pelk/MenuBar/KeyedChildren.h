#pragma once

#include <gtkmm/box.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pelk {

// Makes `box` show one child per item of `items`, in their order, keeping each child by the
// item's `id` across calls: children of items still listed stay (given the item through
// `update` and moved into place), those of items gone are removed, new ones come from `make`.
// An id listed twice shows once, at its first place. Other children of the box end up after them.
template <class Child, class Item, class Make, class Update>
void showKeyedChildren(Gtk::Box& box, std::map<std::string, std::unique_ptr<Child>>& children,
                       const std::vector<Item>& items, Make make, Update update) {
  std::map<std::string, std::unique_ptr<Child>> kept;
  Gtk::Widget* previous = nullptr;
  for (const Item& item : items) {
    if (kept.count(item.id)) continue;
    std::unique_ptr<Child> child;
    if (auto found = children.find(item.id); found != children.end()) {
      child = std::move(found->second);
      children.erase(found);
    } else {
      child = make();
      box.append(*child);
    }
    update(*child, item);
    if (previous) {
      if (child->get_prev_sibling() != previous) box.reorder_child_after(*child, *previous);
    } else if (box.get_first_child() != child.get()) {
      box.reorder_child_at_start(*child);
    }
    previous = child.get();
    kept.emplace(item.id, std::move(child));
  }
  for (auto& [id, child] : children) box.remove(*child);
  children = std::move(kept);
}

}  // namespace pelk
