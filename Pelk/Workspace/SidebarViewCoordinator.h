#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Pelk/Workspace/FileNode.h"

namespace pelk {

class SidebarStateManager;

// What the sidebar's rows and context menu do, apart from the toolkit: a click opens the row's
// node, expansion and collapse are remembered by path, and the context menu's choices become
// bridge messages to the page ("newFile", "newFolder" with the folder they go in; "renameFile",
// "deleteFile" with the node's path). The view finds the node under the click (none for empty
// space) and hands it here.
//
// Nothing changes inside the toolkit's callback: each of these schedules its work on the main
// actor, so it lands on a later main-loop turn.
//
// Thread-safety: main thread only.
class SidebarViewCoordinator {
 public:
  explicit SidebarViewCoordinator(std::shared_ptr<SidebarStateManager> stateManager);

  const std::shared_ptr<SidebarStateManager>& stateManager() const noexcept { return stateManager_; }

  // A click on a row: its node opened (SidebarStateManager::openFile); none (empty space): nothing.
  void outlineViewClicked(const std::optional<FileNode>& node);
  void itemDidExpand(const FileNode& node);
  void itemDidCollapse(const FileNode& node);

  // The context menu's choices, for the node of the row the menu was opened on (none: nothing).
  void contextNewFile(const std::optional<FileNode>& clickedNode);
  void contextNewFolder(const std::optional<FileNode>& clickedNode);
  void contextRename(const std::optional<FileNode>& clickedNode);
  void contextDelete(const std::optional<FileNode>& clickedNode);

  // The folder a new file or folder made from `node` goes in: a folder's own path, a file's path
  // without its last component ("" for a file at the top level).
  static std::string directoryFor(const FileNode& node);

 private:
  void sendLater(std::string type, std::string key, std::string value);

  const std::shared_ptr<SidebarStateManager> stateManager_;
};

}  // namespace pelk
