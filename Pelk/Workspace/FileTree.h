#pragma once

#include <vector>

#include "Pelk/Workspace/FileNode.h"

namespace pelk {

// Turns the page's flat document list into the tree the sidebar shows.
//
// Thread-safety: stateless; both functions may run on any thread. They sort names with the
// process's collation locale (LC_COLLATE), which the application sets once at start.
class FileTree {
 public:
  // The root nodes for `nodes` (made from the page's entries, in the page's order). Folders that
  // the paths imply are made as needed; a folder entry whose path is already taken, by an earlier
  // folder entry or by a folder made for an earlier node's path, is dropped. Every folder of the
  // result has a children list, possibly empty; every level is ordered by sortNodes.
  static std::vector<FileNode> buildTree(std::vector<FileNode> nodes);

  // `nodes` ordered folders first, then by name under a case-insensitive collation; names that
  // compare as the same keep their order. Children lists are ordered the same way, at every
  // depth; a node without children keeps none.
  static std::vector<FileNode> sortNodes(std::vector<FileNode> nodes);
};

}  // namespace pelk
