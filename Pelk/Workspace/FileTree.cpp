#include "Pelk/Workspace/FileTree.h"

#include <glib.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace pelk {
namespace {

// The non-empty pieces of `path` between slashes: "a//b/" is {"a", "b"}.
std::vector<std::string_view> segmentsOf(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto slash = std::min(path.find('/', start), path.size());
    if (slash > start) segments.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return segments;
}

std::string joined(const std::vector<std::string_view>& segments, std::size_t count) {
  std::string result;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) result += '/';
    result += segments[i];
  }
  return result;
}

// Pieces of a key cut at every "/", empty pieces counted: "a/b/" is 3 deep, "a//b" too.
std::size_t depthOf(const std::string& key) {
  return static_cast<std::size_t>(std::count(key.begin(), key.end(), '/')) + 1;
}

// The folders of a tree under construction, by key, remembering the order keys were added so
// that folders of equal depth reach their parents in a repeatable order.
class FolderMap {
 public:
  bool contains(const std::string& key) const { return folders_.contains(key); }

  void add(std::string key, FileNode folder) {
    keys_.push_back(key);
    folders_.emplace(std::move(key), std::move(folder));
  }

  FileNode& at(const std::string& key) { return folders_.at(key); }
  const std::vector<std::string>& keys() const { return keys_; }

 private:
  std::unordered_map<std::string, FileNode> folders_;
  std::vector<std::string> keys_;
};

// A name's collation key for the case-insensitive order: strcmp on two keys agrees with
// g_utf8_collate on the case-folded names, so each name is folded and collated once per sort.
std::string collationKeyOf(const std::string& name) {
  std::unique_ptr<gchar, decltype(&g_free)> valid(nullptr, g_free);
  const gchar* text = name.c_str();
  auto length = static_cast<gssize>(name.size());
  // GLib's case folding reads past bad sequences; a page could send any bytes.
  if (!g_utf8_validate(text, length, nullptr)) {
    valid.reset(g_utf8_make_valid(text, length));
    text = valid.get();
    length = -1;
  }
  const std::unique_ptr<gchar, decltype(&g_free)> folded(g_utf8_casefold(text, length), g_free);
  const std::unique_ptr<gchar, decltype(&g_free)> key(g_utf8_collate_key(folded.get(), -1), g_free);
  return key.get();
}

void sortLevel(std::vector<FileNode>& nodes) {
  std::vector<std::pair<std::string, FileNode>> keyed;
  keyed.reserve(nodes.size());
  for (auto& node : nodes) {
    auto key = collationKeyOf(node.name);
    keyed.emplace_back(std::move(key), std::move(node));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& lhs, const auto& rhs) {
    if (lhs.second.isDirectory != rhs.second.isDirectory) return lhs.second.isDirectory;
    return lhs.first < rhs.first;
  });
  for (std::size_t i = 0; i < nodes.size(); ++i) nodes[i] = std::move(keyed[i].second);
}

}  // namespace

std::vector<FileNode> FileTree::buildTree(std::vector<FileNode> nodes) {
  // A path with no segment ("" or "/") names no place in the tree: such a node is left out.
  std::erase_if(nodes, [](const FileNode& node) { return segmentsOf(node.path).empty(); });

  FolderMap folders;
  for (const auto& node : nodes) {
    const auto segments = segmentsOf(node.path);
    for (std::size_t i = 1; i < segments.size(); ++i) {
      auto prefix = joined(segments, i);
      if (folders.contains(prefix)) continue;
      FileNode folder{.id = prefix,
                      .name = std::string(segments[i - 1]),
                      .path = prefix,
                      .isDirectory = true,
                      .children = std::vector<FileNode>{}};
      folders.add(std::move(prefix), std::move(folder));
    }
    // Keyed by the path as the page wrote it, not re-joined: "docs/" and "docs" are two folders.
    if (node.isDirectory && !folders.contains(node.path)) {
      FileNode folder = node;
      folder.children.emplace();
      folders.add(node.path, std::move(folder));
    }
  }

  std::vector<FileNode> roots;
  for (auto& node : nodes) {
    if (node.isDirectory) continue;
    const auto segments = segmentsOf(node.path);
    if (segments.size() < 2) {
      roots.push_back(std::move(node));
    } else {
      folders.at(joined(segments, segments.size() - 1)).children->push_back(std::move(node));
    }
  }

  // Deepest keys first, so a folder is complete when it joins its parent. A parent's key is
  // always shallower than its child's, so nothing is added to a folder after it has been moved
  // out: moving instead of copying gives the same tree.
  auto keys = folders.keys();
  std::stable_sort(keys.begin(), keys.end(),
                   [](const std::string& lhs, const std::string& rhs) { return depthOf(lhs) > depthOf(rhs); });
  for (const auto& key : keys) {
    const auto segments = segmentsOf(key);
    auto& folder = folders.at(key);
    if (segments.size() < 2) {
      roots.push_back(std::move(folder));
    } else {
      folders.at(joined(segments, segments.size() - 1)).children->push_back(std::move(folder));
    }
  }
  return sortNodes(std::move(roots));
}

std::vector<FileNode> FileTree::sortNodes(std::vector<FileNode> nodes) {
  // Level by level with a work list rather than by recursion: the page decides how deep the tree
  // goes, not the stack. A level is sorted before its nodes' lists are queued, and never moves
  // again, so the queued pointers stay valid.
  std::vector<std::vector<FileNode>*> pending{&nodes};
  while (!pending.empty()) {
    auto* level = pending.back();
    pending.pop_back();
    sortLevel(*level);
    for (auto& node : *level) {
      if (node.children) pending.push_back(&*node.children);
    }
  }
  return nodes;
}

}  // namespace pelk
