#pragma once

#include <glibmm/object.h>

#include <optional>
#include <vector>

#include "Pelk/Workspace/FileNode.h"

namespace pelk {

// The item object of one sidebar row: a node and, recursively, wrappers of its children (none
// exactly when the node has no children list). Wrappers are compared by identity; they are made
// anew for every update of the sidebar.
//
// Thread-safety: main thread only.
class FileNodeWrapper final : public Glib::Object {
 public:
  static Glib::RefPtr<FileNodeWrapper> create(const FileNode& node);

  const FileNode& node() const noexcept { return node_; }
  const std::optional<std::vector<Glib::RefPtr<FileNodeWrapper>>>& children() const noexcept { return children_; }

 private:
  explicit FileNodeWrapper(const FileNode& node);

  FileNode node_;
  std::optional<std::vector<Glib::RefPtr<FileNodeWrapper>>> children_;
};

}  // namespace pelk
