/*
 * Turns sidebar row clicks, expand and collapse, and context-menu choices into work scheduled on
 * the main executor. State changes go to the shared state manager, and menu choices become one-key
 * JSON bridge messages built by sendLater. Each closure copies what it needs, such as the manager
 * pointer, the node or its path, so the task does not depend on the caller's node after the call
 * returns.
 */
#include "Pelk/Workspace/SidebarViewCoordinator.h"

#include <nlohmann/json.hpp>

#include <utility>

#include "Pelk/Workspace/BridgeManager.h"
#include "Pelk/Workspace/SidebarStateManager.h"
#include "Platform/Core/MainExecutor.h"

namespace pelk {

SidebarViewCoordinator::SidebarViewCoordinator(std::shared_ptr<SidebarStateManager> stateManager)
    : stateManager_(std::move(stateManager)) {}

// Examples: "a/b/c.txt" gives "a/b", "a//b" gives "a", "/x" gives "/", and "x" gives "" because it
// has no slash at all.
std::string SidebarViewCoordinator::directoryFor(const FileNode& node) {
  if (node.isDirectory) return node.path;
  // The path without its last component; trailing slashes do not count as one.
  const auto end = node.path.find_last_not_of('/');
  // A path of nothing but slashes, such as "///", gives the root "/"; an empty path stays empty.
  if (end == std::string::npos) return node.path.empty() ? std::string() : std::string("/");
  const auto slash = node.path.rfind('/', end);
  if (slash == std::string::npos) return {};
  // Skips every slash before the last component, so doubled separators do not leave a trailing
  // slash; only the root is left when nothing precedes them.
  const auto parentEnd = node.path.find_last_not_of('/', slash);
  return parentEnd == std::string::npos ? std::string("/") : node.path.substr(0, parentEnd + 1);
}

void SidebarViewCoordinator::outlineViewClicked(const std::optional<FileNode>& node) {
  if (!node) return;
  core::MainExecutor::enqueue([manager = stateManager_, node = *node] { manager->openFile(node); });
}

void SidebarViewCoordinator::itemDidExpand(const FileNode& node) {
  core::MainExecutor::enqueue([manager = stateManager_, path = node.path] { manager->setExpanded(path, true); });
}

void SidebarViewCoordinator::itemDidCollapse(const FileNode& node) {
  core::MainExecutor::enqueue([manager = stateManager_, path = node.path] { manager->setExpanded(path, false); });
}

void SidebarViewCoordinator::contextNewFile(const std::optional<FileNode>& clickedNode) {
  if (clickedNode) sendLater("newFile", "directory", directoryFor(*clickedNode));
}

void SidebarViewCoordinator::contextNewFolder(const std::optional<FileNode>& clickedNode) {
  if (clickedNode) sendLater("newFolder", "directory", directoryFor(*clickedNode));
}

void SidebarViewCoordinator::contextRename(const std::optional<FileNode>& clickedNode) {
  if (clickedNode) sendLater("renameFile", "path", clickedNode->path);
}

void SidebarViewCoordinator::contextDelete(const std::optional<FileNode>& clickedNode) {
  if (clickedNode) sendLater("deleteFile", "path", clickedNode->path);
}

void SidebarViewCoordinator::sendLater(std::string type, std::string key, std::string value) {
  // The bridge manager is fetched now, at call time, and the strings are moved into the closure.
  core::MainExecutor::enqueue(
      [bridge = stateManager_->bridgeManager(), type = std::move(type), key = std::move(key), value = std::move(value)] {
        // The payload is an object with the single key, such as {"directory": "a/b"} or {"path":
        // "a/b/c.txt"}.
        bridge->send(type, nlohmann::json{{key, value}});
      });
}

}  // namespace pelk
