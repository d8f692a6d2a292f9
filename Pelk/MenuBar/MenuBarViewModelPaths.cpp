// The request paths, with the ids from the service or the page as single path segments, and the
// reading of the in-app paths that go to the page.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "Pelk/MenuBar/MenuBarViewModel.h"
#include "Platform/Core/URL.h"

namespace pelk {

namespace {

// `id` as one path segment. "." and ".." are spelled with escapes: the transport resolves them as
// dot segments, which would take the request to another route.
std::string pathSegment(const std::string& id) {
  if (id == ".") return "%2E";
  if (id == "..") return "%2E%2E";
  return core::percentEncode(id);
}

}  // namespace

std::string MenuBarViewModel::organizationPath(const std::string& id) { return "/v1/organizations/" + pathSegment(id); }

std::string MenuBarViewModel::shareNotificationsPath(const std::string& id) {
  return organizationPath(id) + "/share-notifications";
}

std::string MenuBarViewModel::shareNotificationPath(const std::string& id, const std::string& itemId) {
  return shareNotificationsPath(id) + "/" + pathSegment(itemId);
}

std::optional<std::string> MenuBarViewModel::spaceSlug(const std::string& resourcePath) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= resourcePath.size()) {
    const std::size_t end = std::min(resourcePath.find('/', start), resourcePath.size());
    if (end > start) pieces.push_back(resourcePath.substr(start, end - start));
    start = end + 1;
  }
  if (pieces.size() > 2 && pieces[0] == "spaces") return pieces[2];
  return std::nullopt;
}

bool MenuBarViewModel::isInAppPath(const std::string& resourceUrl) {
  if (!resourceUrl.starts_with("/")) return false;
  // The page's address parser reads a backslash as a slash, so "/\" leaves the origin like "//".
  if (resourceUrl.size() > 1 && (resourceUrl[1] == '/' || resourceUrl[1] == '\\')) return false;
  for (const char c : resourceUrl) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

}  // namespace pelk
