// The sidebar's state from the page's documents, and the messages its clicks and context menu
// send to the page, over a recording web view.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Pelk/Workspace/BridgeManager.h"
#include "Pelk/Workspace/SidebarStateManager.h"
#include "Pelk/Workspace/SidebarViewCoordinator.h"
#include "Platform/Core/SettingsStore.h"
#include "Tests/Pelk/TestServices.h"
#include "Tests/Pelk/Workspace/RecordingWebView.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Support/TemporaryHome.h"

namespace pelk {
namespace {

using nlohmann::json;
using test::RecordingWebView;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The port matches the devServerPort set in SetUp, so this URL counts as the web application's
// page.
constexpr const char* webAppPage = "http://127.0.0.1:4321/welcome";

// A file has no children (nullopt); a folder has an empty child list; the path fills both the
// first and third fields, and the name is its last component.
FileNode file(std::string path) { return {path, lastPathComponent(path), path, false, std::nullopt}; }
FileNode folder(std::string path) { return {path, lastPathComponent(path), path, true, std::vector<FileNode>{}}; }

// Names and paths of a tree, depth first: "src/", "src/main.c", ...
std::vector<std::string> outline(const std::vector<FileNode>& nodes) {
  // Each node is followed by its whole subtree, and folders get a trailing "/": a folder src
  // holding main.c gives "src/", "src/main.c".
  std::vector<std::string> lines;
  for (const auto& node : nodes) {
    lines.push_back(node.path + (node.isDirectory ? "/" : ""));
    if (node.children) {
      for (auto& line : outline(*node.children)) lines.push_back(std::move(line));
    }
  }
  return lines;
}

class SidebarStateTest : public ::testing::Test {
 protected:
  // Builds the bridge and attaches the view on the main executor, reports the bridge ready on a
  // later pass, then clears the scripts so each test sees only its own messages.
  void SetUp() override {
    services_.settings->set("backendTarget", "local");
    services_.settings->set("devServerPort", 4321);
    onMain([&] {
      bridge_ = services_.makeBridge();
      bridge_->setWebView(view_);
    });
    onMain([&] { bridge_->handleBridgeReady(); });
    test::drainMain();
    view_->scripts.clear();
  }

  template <class F>
  void onMain(F body) {
    test::runMain([&]() -> core::awaitable<void> {
      body();
      co_return;
    });
    test::drainMain();
  }

  // What reached the page, its bridge's own token hand-over left out.
  std::vector<json> pageMessages() const {
    // Drops the authToken messages the bridge sends by itself once it is ready, leaving only those
    // the sidebar caused.
    std::vector<json> messages;
    for (auto& message : view_->messages()) {
      if (message.value("type", "") != "authToken") messages.push_back(std::move(message));
    }
    return messages;
  }

  test::TemporaryHome home_;
  test::LogCapture logs_;
  test::TestServices services_{home_};
  std::shared_ptr<RecordingWebView> view_ = std::make_shared<RecordingWebView>(webAppPage);
  std::shared_ptr<BridgeManager> bridge_;
};

TEST_F(SidebarStateTest, TreeFollowsThePagesDocumentsOnALaterTurn) {
  std::shared_ptr<SidebarStateManager> manager;
  onMain([&] {
    // The document without a path is counted among the 3 documents but gives no row, so the tree
    // below has 2 roots.
    bridge_->documents.set({json{{"path", "README"}}, json{{"id", 7}}, json{{"path", "src/app/main.txt"}}});
    manager = SidebarStateManager::create(bridge_);
    // The current list comes first, but not inside the call.
    EXPECT_THAT(manager->rootNodes.get(), IsEmpty());
  });
  EXPECT_THAT(outline(manager->rootNodes.get()), ElementsAre("src/", "src/app/", "src/app/main.txt", "README"));

  onMain([&] {
    manager->setExpanded("src", true);
    manager->openFile(file("README"));
    bridge_->documents.set({json{{"path", "src/b.txt"}}});
  });
  // The new list replaces the old tree entirely: README and src/app are gone.
  EXPECT_THAT(outline(manager->rootNodes.get()), ElementsAre("src/", "src/b.txt"));
  // Kept by path, even for a file that is gone.
  EXPECT_EQ(manager->selectedFilePath.get(), "README");
  EXPECT_THAT(manager->expandedPaths.get(), ElementsAre("src"));
  // One log line per rebuild, giving root count and document count: 2 roots from 3 documents, then
  // 1 from 1.
  EXPECT_THAT(logs_.messages("SidebarState"), ElementsAre("Sidebar tree rebuilt: 2 root nodes from 3 documents",
                                                          "Sidebar tree rebuilt: 1 root nodes from 1 documents"));
}

TEST_F(SidebarStateTest, ListArrivingAfterTheManagerIsGoneIsDropped) {
  onMain([&] {
    // The manager is released at the end of this body, before the drain, so the rebuild it queued
    // finds it gone and logs nothing.
    auto manager = SidebarStateManager::create(bridge_);
    bridge_->documents.set({json{{"path", "a.txt"}}});
  });
  EXPECT_THAT(logs_.messages("SidebarState"), IsEmpty());
}

TEST_F(SidebarStateTest, OpeningAFileSelectsAndSendsItEachTimeAndAFolderOnlyToggles) {
  std::shared_ptr<SidebarStateManager> manager;
  int expansionChanges = 0;
  onMain([&] {
    manager = SidebarStateManager::create(bridge_);
    // Counts each change notification of expandedPaths, to show below that a report of an
    // unchanged state sends none.
    manager->expandedPaths.didChange().connect([&](const auto&) { ++expansionChanges; });
    manager->openFile(file("src/main.c"));
    manager->openFile(file("src/main.c"));
    // Opening a folder toggles its expansion: here it was collapsed, so it expands.
    manager->openFile(folder("src"));
  });
  EXPECT_EQ(manager->selectedFilePath.get(), "src/main.c");
  EXPECT_THAT(manager->expandedPaths.get(), ElementsAre("src"));
  onMain([&] {
    manager->setExpanded("src", true);  // the row's own report of an expansion already known
    // Already expanded, so this open collapses it: one expand and one collapse give the two
    // changes counted below.
    manager->openFile(folder("src"));
  });
  EXPECT_THAT(manager->expandedPaths.get(), IsEmpty());
  EXPECT_EQ(expansionChanges, 2);
  const json opened{{"type", "openFile"}, {"payload", {{"path", "src/main.c"}}}};
  // Each open of a file sends its own message, even for the same path twice; opening a folder
  // sends none.
  EXPECT_THAT(pageMessages(), ElementsAre(opened, opened));
}

TEST_F(SidebarStateTest, ContextMenuChoicesSendTheirMessagesOnALaterTurn) {
  using Action = void (SidebarViewCoordinator::*)(const std::optional<FileNode>&);
  struct Case {
    const char* what;
    Action action;
    std::optional<FileNode> node;
    std::optional<json> message;
  };
  // The directory is "" for a top-level file, the parent for a nested file and the folder itself
  // for a folder; a choice on empty space (no node) sends nothing.
  const Case cases[] = {
      {"new file on a top-level file", &SidebarViewCoordinator::contextNewFile, file("README"),
       json{{"type", "newFile"}, {"payload", {{"directory", ""}}}}},
      {"new file on a nested file", &SidebarViewCoordinator::contextNewFile, file("src/main.c"),
       json{{"type", "newFile"}, {"payload", {{"directory", "src"}}}}},
      {"new file on a folder", &SidebarViewCoordinator::contextNewFile, folder("src"),
       json{{"type", "newFile"}, {"payload", {{"directory", "src"}}}}},
      {"new folder on a nested file", &SidebarViewCoordinator::contextNewFolder, file("a/b/c.md"),
       json{{"type", "newFolder"}, {"payload", {{"directory", "a/b"}}}}},
      {"rename a folder", &SidebarViewCoordinator::contextRename, folder("src"),
       json{{"type", "renameFile"}, {"payload", {{"path", "src"}}}}},
      {"delete a file", &SidebarViewCoordinator::contextDelete, file("src/main.c"),
       json{{"type", "deleteFile"}, {"payload", {{"path", "src/main.c"}}}}},
      {"new file on empty space", &SidebarViewCoordinator::contextNewFile, std::nullopt, std::nullopt},
      {"new folder on empty space", &SidebarViewCoordinator::contextNewFolder, std::nullopt, std::nullopt},
      {"rename on empty space", &SidebarViewCoordinator::contextRename, std::nullopt, std::nullopt},
      {"delete on empty space", &SidebarViewCoordinator::contextDelete, std::nullopt, std::nullopt},
  };
  std::shared_ptr<SidebarStateManager> manager;
  onMain([&] { manager = SidebarStateManager::create(bridge_); });
  SidebarViewCoordinator coordinator(manager);
  for (const auto& c : cases) {
    // Scripts are cleared for each case, so each case's check sees only that case's message.
    view_->scripts.clear();
    onMain([&] {
      (coordinator.*c.action)(c.node);
      // Nothing reaches the page inside the call; the message is sent once onMain drains the main
      // executor.
      EXPECT_THAT(view_->scripts, IsEmpty()) << c.what;
    });
    if (c.message) {
      EXPECT_THAT(pageMessages(), ElementsAre(*c.message)) << c.what;
    } else {
      EXPECT_THAT(pageMessages(), IsEmpty()) << c.what;
    }
  }
}

TEST(SidebarDirectory, IsAFoldersPathOrAFilesParent) {
  struct Case {
    FileNode node;
    const char* directory;
  };
  // Empty path segments are skipped: "a//b.txt" and "a/b/" both give "a", and a file directly
  // under the root, "/top.txt", gives "/".
  const Case cases[] = {
      {file("README"), ""},   {file("src/main.c"), "src"}, {folder("src"), "src"},
      {file("a//b.txt"), "a"}, {file("a/b/"), "a"},         {file("/top.txt"), "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(SidebarViewCoordinator::directoryFor(c.node), c.directory) << c.node.path;
}

}  // namespace
}  // namespace pelk
