#include "Pelk/Workspace/FileNodeWrapper.h"

namespace pelk {

Glib::RefPtr<FileNodeWrapper> FileNodeWrapper::create(const FileNode& node) {
  return Glib::make_refptr_for_instance<FileNodeWrapper>(new FileNodeWrapper(node));
}

FileNodeWrapper::FileNodeWrapper(const FileNode& node) : node_(node) {
  // The children live in the child wrappers; keeping them twice would copy the whole subtree at
  // every level.
  node_.children.reset();
  if (!node.children) return;
  children_.emplace();
  children_->reserve(node.children->size());
  for (const auto& child : *node.children) children_->push_back(create(child));
}

}  // namespace pelk
