#pragma once

#include <nlohmann/json_fwd.hpp>
#include <sigc++/connection.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Pelk/Workspace/FileNode.h"
#include "Platform/Core/Logger.h"
#include "Platform/Core/Published.h"

namespace pelk {

class BridgeManager;

// What the sidebar shows and remembers: the page's documents as a tree, which folders are
// expanded and which file is selected. Expansion and selection are kept by path, in memory only,
// for the life of the manager, so they survive every new document list the page sends.
//
// Bound to the bridge's `documents`: each list the bridge publishes (the current one first) is
// taken on a later main-loop turn and rebuilds the tree. Logs to subsystem "com.pelk.desktop",
// category "SidebarState".
//
// Thread-safety: main actor only (every member, every published field).
class SidebarStateManager final : public std::enable_shared_from_this<SidebarStateManager> {
 public:
  // A manager bound to `bridge`'s documents, which also carries the sidebar's messages. Made on
  // the main thread.
  static std::shared_ptr<SidebarStateManager> create(std::shared_ptr<BridgeManager> bridge);
  ~SidebarStateManager();
  SidebarStateManager(const SidebarStateManager&) = delete;
  SidebarStateManager& operator=(const SidebarStateManager&) = delete;

  core::Published<std::vector<FileNode>> rootNodes;
  core::Published<std::optional<std::string>> selectedFilePath;
  // Published only when the set really changes: the sidebar expands rows to match it, and each
  // expansion reports the path again.
  core::Published<std::set<std::string>> expandedPaths;

  const std::shared_ptr<BridgeManager>& bridgeManager() const noexcept { return bridgeManager_; }

  // The tree of `documents` (the page's entries; those without a usable path are left out) as
  // `rootNodes`; logs "Sidebar tree rebuilt: %ld root nodes from %ld documents" at debug level.
  void rebuildTree(const std::vector<nlohmann::json>& documents);

  // A folder: its expansion toggled, nothing sent. A file: selected, then "openFile" {"path"} to
  // the page through the bridge (queued while the page's bridge is not ready).
  void openFile(const FileNode& node);

  // Adds `path` to, or removes it from, `expandedPaths`; publishes only a change.
  void setExpanded(const std::string& path, bool expanded);

 private:
  explicit SidebarStateManager(std::shared_ptr<BridgeManager> bridge);
  void observeDocuments();

  core::Logger log_;
  const std::shared_ptr<BridgeManager> bridgeManager_;
  sigc::connection documentsSubscription_;
};

}  // namespace pelk
