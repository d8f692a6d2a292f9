#include "Pelk/Workspace/FileNodeIcon.h"

#include <gio/gio.h>

#include <string>

#include "Platform/Core/GLibOwners.h"

namespace pelk {

namespace {

// The part of `name` after its last dot; none for a name without one or whose only dot leads
// (".profile" is a name, not an extension).
std::string extensionOf(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

Glib::RefPtr<Gio::Icon> iconForContentType(const char* type) {
  return Glib::wrap(g_content_type_get_icon(type));
}

}  // namespace

Glib::RefPtr<Gio::Icon> FileNodeIcon::iconForNode(const FileNode& node) {
  if (node.isDirectory) return Glib::wrap(g_themed_icon_new("folder"));
  const std::string extension = extensionOf(node.name);
  if (!extension.empty()) {
    const std::string probe = "file." + extension;
    gboolean uncertain = FALSE;
    const core::GChars type(g_content_type_guess(probe.c_str(), nullptr, 0, &uncertain));
    // Types of no file data: unknown, folders and other inode kinds.
    if (type && !g_content_type_is_unknown(type.get()) && !g_str_has_prefix(type.get(), "inode/")) {
      return iconForContentType(type.get());
    }
  }
  return iconForContentType("text/plain");
}

}  // namespace pelk
