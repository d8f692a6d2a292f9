#include "Tools/launchctl/PropertyListReader.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include <memory>
#include <system_error>

#include "Platform/Core/FileDescriptor.h"
#include "Tools/launchctl/AgentDefinitionError.h"

namespace pelk::launchctl {
namespace {

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistOwner = std::unique_ptr<void, PlistFree>;

// A launch agent's list takes a kilobyte or two. libplist's parser recurses once per nesting
// level, so some megabytes of "<array>" would exhaust our stack; within this bound the deepest
// list stays far from it.
constexpr std::size_t maxBytes = 64 * 1024;

[[noreturn]] void fail(const std::filesystem::path& file, const std::string& problem) {
  throw AgentDefinitionError(file.string() + ": " + problem);
}

// A string node's text. The list's own length is read, never strlen: a list may hold a NUL byte in
// a string (libplist's copying getter asserts on that and ends the process), and a text cut at the
// NUL would not be the text the list holds. Nothing of ours can carry a NUL (a file name, a unit
// name, a program argument), so such a string is refused.
std::string stringValue(plist_t node, const std::string& key, const std::filesystem::path& file) {
  uint64_t length = 0;
  const char* raw = plist_get_string_ptr(node, &length);
  if (!raw) return {};
  std::string value(raw, static_cast<std::size_t>(length));
  if (value.find('\0') != std::string::npos) fail(file, "\"" + key + "\" holds a NUL character");
  return value;
}

bool isLabelCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == ':' || c == '-';
}

std::string readLabel(plist_t root, const std::filesystem::path& file) {
  plist_t node = plist_dict_get_item(root, "Label");
  if (!node) fail(file, "\"Label\" is missing");
  if (plist_get_node_type(node) != PLIST_STRING) fail(file, "\"Label\" is not a string");
  std::string label = stringValue(node, "Label", file);
  if (label.empty()) fail(file, "\"Label\" is empty");
  // A unit name holds at most 255 bytes, ".service" included.
  if (label.size() > 200) fail(file, "\"Label\" is longer than 200 characters");
  for (char c : label) {
    if (!isLabelCharacter(c)) {
      fail(file, "\"Label\" \"" + label + "\" may hold only letters, digits, '.', '_', ':' and '-'");
    }
  }
  if (label.front() == '.' || label.front() == '-') fail(file, "\"Label\" must not start with '.' or '-'");
  return label;
}

std::vector<std::string> readProgramArguments(plist_t root, const std::filesystem::path& file) {
  plist_t node = plist_dict_get_item(root, "ProgramArguments");
  if (!node) fail(file, "\"ProgramArguments\" is missing");
  if (plist_get_node_type(node) != PLIST_ARRAY) fail(file, "\"ProgramArguments\" is not an array");
  const uint32_t count = plist_array_get_size(node);
  if (count == 0) fail(file, "\"ProgramArguments\" is empty");
  std::vector<std::string> arguments;
  for (uint32_t i = 0; i < count; ++i) {
    plist_t item = plist_array_get_item(node, i);
    if (plist_get_node_type(item) != PLIST_STRING) {
      fail(file, "\"ProgramArguments\" item " + std::to_string(i) + " is not a string");
    }
    arguments.push_back(stringValue(item, "ProgramArguments", file));
  }
  if (arguments.front().empty()) fail(file, "\"ProgramArguments\" names an empty program");
  return arguments;
}

bool readFlag(plist_t root, const char* key, const std::filesystem::path& file) {
  plist_t node = plist_dict_get_item(root, key);
  if (!node) return false;
  if (plist_get_node_type(node) != PLIST_BOOLEAN) fail(file, std::string("\"") + key + "\" is not a boolean");
  uint8_t value = 0;
  plist_get_bool_val(node, &value);
  return value != 0;
}

std::optional<std::string> readPath(plist_t root, const char* key, const std::filesystem::path& file) {
  plist_t node = plist_dict_get_item(root, key);
  if (!node) return std::nullopt;
  if (plist_get_node_type(node) != PLIST_STRING) fail(file, std::string("\"") + key + "\" is not a string");
  std::string path = stringValue(node, key, file);
  if (path.empty() || path.front() != '/') fail(file, std::string("\"") + key + "\" is not an absolute path");
  return path;
}

}  // namespace

AgentDefinition PropertyListReader::read(const std::filesystem::path& file) {
  std::string data;
  try {
    // Non-blocking, so that a named pipe nobody writes to is refused at once instead of holding
    // the caller (the app awaits us) until a writer comes.
    core::FileDescriptor fd = core::FileDescriptor::open(file, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (!S_ISREG(fd.status(file.string()).st_mode)) fail(file, "cannot be read: not a regular file");
    data = fd.readAll(file.string());
  } catch (const std::system_error& e) {
    fail(file, "cannot be read: " + e.code().message());
  }
  return parse(data, file);
}

AgentDefinition PropertyListReader::parse(std::string_view data, const std::filesystem::path& file) {
  if (data.empty()) fail(file, "is empty");
  if (data.size() > maxBytes) fail(file, "is too large");
  plist_t raw = nullptr;
  plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &raw);
  PlistOwner root(raw);
  if (!root) fail(file, "is not a property list");
  if (plist_get_node_type(root.get()) != PLIST_DICT) fail(file, "the property list's root is not a dictionary");

  AgentDefinition definition;
  definition.label = readLabel(root.get(), file);
  definition.programArguments = readProgramArguments(root.get(), file);
  definition.runAtLoad = readFlag(root.get(), "RunAtLoad", file);
  definition.keepAlive = readFlag(root.get(), "KeepAlive", file);
  definition.standardOutPath = readPath(root.get(), "StandardOutPath", file);
  definition.standardErrorPath = readPath(root.get(), "StandardErrorPath", file);
  return definition;
}

}  // namespace pelk::launchctl
