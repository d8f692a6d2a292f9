/*
 * Parses one file-tree entry from a JSON object. The path is required; the id falls back to the
 * path and the name to the path's last component. isDirectory is true only for a boolean true, so
 * a missing field or a non-boolean value gives false.
 */
#include "Pelk/Workspace/FileNode.h"

#include <nlohmann/json.hpp>

namespace pelk {

std::string lastPathComponent(const std::string& path) {
  const auto end = path.find_last_not_of('/');
  // Example: "a/b/" gives "b", because trailing slashes are skipped before the last slash is
  // searched; "///" gives "/" and "" gives "".
  if (end == std::string::npos) return path.empty() ? std::string() : std::string("/");
  const auto slash = path.rfind('/', end);
  const auto begin = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(begin, end + 1 - begin);
}

std::optional<FileNode> FileNode::fromDocument(const nlohmann::json& document) {
  if (!document.is_object()) return std::nullopt;
  const auto pathField = document.find("path");
  if (pathField == document.end() || !pathField->is_string()) return std::nullopt;

  FileNode node;
  node.path = pathField->get<std::string>();
  const auto idField = document.find("id");
  // A non-string id, such as a number, is ignored rather than converted, and the path stands in
  // for it.
  node.id = idField != document.end() && idField->is_string() ? idField->get<std::string>() : node.path;
  const auto nameField = document.find("name");
  node.name = nameField != document.end() && nameField->is_string() ? nameField->get<std::string>()
                                                                     : lastPathComponent(node.path);
  const auto directoryField = document.find("isDirectory");
  node.isDirectory = directoryField != document.end() && directoryField->is_boolean() &&
                     directoryField->get<bool>();
  return node;
}

}  // namespace pelk
