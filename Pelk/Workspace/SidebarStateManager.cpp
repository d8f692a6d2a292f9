/*
 * Keeps the sidebar's tree, selection and expansion in step with the bridge's document list.
 * create builds the manager inside a shared_ptr and only then subscribes, because observeDocuments
 * needs weak_from_this. Each document list, the current one and every later one, is queued to the
 * main executor and turned into nodes, then a tree, by rebuildTree. openFile and setExpanded
 * change selection and expansion by path; only a file's opening reaches the page, through the
 * bridge's send.
 */
#include "Pelk/Workspace/SidebarStateManager.h"

#include <nlohmann/json.hpp>

#include <utility>

#include "Pelk/Workspace/BridgeManager.h"
#include "Pelk/Workspace/FileTree.h"
#include "Platform/Core/MainExecutor.h"

namespace pelk {

std::shared_ptr<SidebarStateManager> SidebarStateManager::create(std::shared_ptr<BridgeManager> bridge) {
  // Built with new rather than make_shared because the constructor is private.
  std::shared_ptr<SidebarStateManager> manager(new SidebarStateManager(std::move(bridge)));
  // Subscribes only once the shared_ptr owns the manager: inside the constructor weak_from_this
  // would be empty, and every queued list would be dropped.
  manager->observeDocuments();
  return manager;
}

SidebarStateManager::SidebarStateManager(std::shared_ptr<BridgeManager> bridge)
    : log_("com.pelk.desktop", "SidebarState"), bridgeManager_(std::move(bridge)) {}

// After this no new list is queued; lists already queued find the weak pointer expired and do
// nothing.
SidebarStateManager::~SidebarStateManager() { documentsSubscription_.disconnect(); }

void SidebarStateManager::observeDocuments() {
  PELK_ASSERT_MAIN();
  // Each list is taken on a later turn, as the page's reports are delivered on the main queue;
  // the manager may be gone by then.
  auto deliver = [weak = weak_from_this()](std::vector<nlohmann::json> documents) {
    core::MainExecutor::enqueue([weak, documents = std::move(documents)] {
      if (const auto self = weak.lock()) self->rebuildTree(documents);
    });
  };
  // The current list is delivered at once, so a tree is built even when the bridge never publishes
  // again.
  deliver(bridgeManager_->documents.get());
  // The slot holds `deliver`, which holds only a weak pointer, so the subscription does not keep
  // the manager alive.
  documentsSubscription_ = bridgeManager_->documents.didChange().connect(
      [deliver](const std::vector<nlohmann::json>& documents) { deliver(documents); });
}

void SidebarStateManager::rebuildTree(const std::vector<nlohmann::json>& documents) {
  std::vector<FileNode> nodes;
  nodes.reserve(documents.size());
  for (const auto& document : documents) {
    // Documents that fromDocument turns into no node are dropped, so rootNodes may count fewer
    // than `documents`.
    if (auto node = FileNode::fromDocument(document)) nodes.push_back(std::move(*node));
  }
  rootNodes = FileTree::buildTree(std::move(nodes));
  log_.debug("Sidebar tree rebuilt: %ld root nodes from %ld documents", static_cast<long>(rootNodes.get().size()),
             static_cast<long>(documents.size()));
}

void SidebarStateManager::openFile(const FileNode& node) {
  if (node.isDirectory) {
    // A folder's expansion is flipped: a collapsed one expands, an expanded one collapses.
    setExpanded(node.path, !expandedPaths.get().contains(node.path));
    return;
  }
  selectedFilePath = node.path;
  bridgeManager_->send("openFile", nlohmann::json{{"path", node.path}});
}

void SidebarStateManager::setExpanded(const std::string& path, bool expanded) {
  if (expandedPaths.get().contains(path) == expanded) return;
  // The set is changed on a copy and assigned whole, so subscribers see one publish with the final
  // set.
  auto paths = expandedPaths.get();
  if (expanded) {
    paths.insert(path);
  } else {
    paths.erase(path);
  }
  expandedPaths = std::move(paths);
}

}  // namespace pelk
