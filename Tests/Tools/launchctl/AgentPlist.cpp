/*
 * Builds the agent as a libplist dictionary, has libplist encode it as XML or binary, and copies
 * the bytes into a string, freeing both the tree and libplist's buffer. Label and ProgramArguments
 * are always written; each optional key is written only when it holds a value. writeFile and
 * readFile carry such bytes to and from disk unchanged.
 */
#include "Tests/Tools/launchctl/AgentPlist.h"

#include <plist/plist.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace pelk::launchctl::test {
namespace {

plist_t build(const AgentPlist& agent) {
  plist_t root = plist_new_dict();
  plist_dict_set_item(root, "Label", plist_new_string(agent.label.c_str()));
  plist_t arguments = plist_new_array();
  for (const auto& argument : agent.programArguments) plist_array_append_item(arguments, plist_new_string(argument.c_str()));
  plist_dict_set_item(root, "ProgramArguments", arguments);
  if (agent.runAtLoad) plist_dict_set_item(root, "RunAtLoad", plist_new_bool(*agent.runAtLoad));
  if (agent.keepAlive) plist_dict_set_item(root, "KeepAlive", plist_new_bool(*agent.keepAlive));
  if (agent.standardOutPath) plist_dict_set_item(root, "StandardOutPath", plist_new_string(agent.standardOutPath->c_str()));
  if (agent.standardErrorPath) {
    plist_dict_set_item(root, "StandardErrorPath", plist_new_string(agent.standardErrorPath->c_str()));
  }
  return root;
}

// The list in one of libplist's encodings (plist_to_xml or plist_to_bin).
template <typename Writer>
std::string serialized(const AgentPlist& agent, Writer write) {
  plist_t root = build(agent);
  char* data = nullptr;
  uint32_t length = 0;
  write(root, &data, &length);
  // The dictionary owns every node set into it, so freeing root frees the whole tree.
  plist_free(root);
  // Copies exactly length bytes, because the binary encoding may contain zero bytes.
  std::string bytes(data, length);
  std::free(data);
  return bytes;
}

}  // namespace

std::string AgentPlist::xml() const { return serialized(*this, plist_to_xml); }

std::string AgentPlist::binary() const { return serialized(*this, plist_to_bin); }

std::filesystem::path AgentPlist::writeTo(const std::filesystem::path& file) const {
  writeFile(file, xml());
  return file;
}

void writeFile(const std::filesystem::path& file, const std::string& contents) {
  // Creates any missing parent folders first; trunc replaces whatever the file held before.
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << contents;
  // The stream state is checked after the write, so both a failed open and a failed write throw.
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened reads as an empty string.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace pelk::launchctl::test
