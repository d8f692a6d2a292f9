/*
 * Gathers label texts from a widget tree in depth-first order: each widget's own label comes
 * before its children's, and children come in sibling order.
 */
#include "Tests/Support/Desktop/LabelTexts.h"

#include <gtkmm/label.h>

namespace pelk::test {

namespace {

void collect(Gtk::Widget& widget, bool shownOnly, std::vector<std::string>& texts) {
  // Returning here skips the unmapped widget's whole subtree, because nothing below it is visited.
  if (shownOnly && !widget.get_mapped()) return;
  if (auto* label = dynamic_cast<Gtk::Label*>(&widget)) texts.emplace_back(label->get_text());
  for (Gtk::Widget* child = widget.get_first_child(); child; child = child->get_next_sibling()) {
    collect(*child, shownOnly, texts);
  }
}

}  // namespace

std::vector<std::string> labelTexts(Gtk::Widget& root) {
  std::vector<std::string> texts;
  collect(root, false, texts);
  return texts;
}

std::vector<std::string> shownLabelTexts(Gtk::Widget& root) {
  std::vector<std::string> texts;
  collect(root, true, texts);
  return texts;
}

}  // namespace pelk::test
