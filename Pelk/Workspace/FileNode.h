#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pelk {

// One node of the page's document tree, as the sidebar shows it.
//
// A node's key is its slash-separated `path`: two nodes are equal when their paths are equal,
// whatever their other fields, and a node hashes as its path alone. `children` is absent for files
// and for nodes fresh from a document entry, and present (possibly empty) for every folder of a
// tree built by FileTree.
//
// Thread-safety: a plain value; distinct objects may be used from any thread.
struct FileNode {
  std::string id;    // identity for views that list the node; a folder made by the tree: its path
  std::string name;  // the text shown
  std::string path;
  bool isDirectory = false;
  std::optional<std::vector<FileNode>> children;

  // The node for one entry of the page's document list, or none when the entry has no string
  // "path". "id" defaults to the path, "name" to the path's last component, "isDirectory" to
  // false, whenever the key is missing or holds another type; other keys are ignored.
  static std::optional<FileNode> fromDocument(const nlohmann::json& document);

  friend bool operator==(const FileNode& lhs, const FileNode& rhs) { return lhs.path == rhs.path; }
};

// The last component of a slash-separated path: the part after the last "/", trailing slashes
// ignored. A path of slashes alone is "/" and the empty path stays empty.
std::string lastPathComponent(const std::string& path);

struct FileNodeHash {
  std::size_t operator()(const FileNode& node) const noexcept {
    return std::hash<std::string>{}(node.path);
  }
};

}  // namespace pelk

template <>
struct std::hash<pelk::FileNode> : pelk::FileNodeHash {};
