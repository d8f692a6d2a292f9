#pragma once

#include <gtkmm/box.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/treeexpander.h>
#include <gtkmm/treelistrow.h>

#include <functional>

#include "Pelk/Workspace/FileNodeWrapper.h"

namespace pelk {

// One sidebar row: the disclosure triangle and indentation of its depth, a 16-pixel icon
// (FileNodeIcon) 2 pixels from the leading edge, and the node's name 4 pixels after the icon,
// truncated at the tail, 2 pixels inside the trailing edge. Reused for whatever row the list
// binds it to.
//
// Thread-safety: main thread only.
class FileCell final : public Gtk::TreeExpander {
 public:
  // Told when the bound row is expanded or collapsed, with the row's wrapper; not told for a row
  // being torn down with its model.
  using ExpansionHandler = std::function<void(const Glib::RefPtr<FileNodeWrapper>&, bool expanded)>;

  explicit FileCell(ExpansionHandler onExpansion);

  void bind(const Glib::RefPtr<Gtk::TreeListRow>& row);
  void unbind();

  // The bound row's wrapper, or null.
  const Glib::RefPtr<FileNodeWrapper>& wrapper() const noexcept { return wrapper_; }

 private:
  ExpansionHandler onExpansion_;
  Gtk::Box box_;
  Gtk::Image icon_;
  Gtk::Label label_;
  Glib::RefPtr<Gtk::TreeListRow> row_;
  Glib::RefPtr<FileNodeWrapper> wrapper_;
  sigc::connection expansion_;
};

}  // namespace pelk
