#pragma once

#include <giomm/icon.h>

#include "Pelk/Workspace/FileNode.h"

namespace pelk {

// The icon a sidebar row shows for its node, from GIO's content types and the icon theme: a
// folder's is the theme's "folder"; a file's is its content type's icon when the name's
// extension gives a known type of file data, otherwise plain text's.
//
// Thread-safety: stateless; any thread (GIO's content-type tables are thread-safe).
class FileNodeIcon {
 public:
  static Glib::RefPtr<Gio::Icon> iconForNode(const FileNode& node);
};

}  // namespace pelk
