#include "Pelk/Workspace/DownloadDestination.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

namespace pelk {

namespace {

enum class Creation { created, exists, failed };

Creation createExclusively(const std::filesystem::path& path) {
  int descriptor;
  do {
    descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor >= 0) {
    ::close(descriptor);
    return Creation::created;
  }
  return errno == EEXIST ? Creation::exists : Creation::failed;
}

// base + suffix (+ "." + extension), with the base shortened at a character boundary so that the
// name stays within the 255 bytes a file name may have.
std::string candidateName(std::string_view base, const std::string& suffix, const std::string& extension) {
  constexpr std::size_t maxBytes = 255;
  // An extension that leaves no room for the suffix is no real extension ("Dr. " and a long
  // title): the whole name is shortened then, the suffix at its end.
  if (!extension.empty() && suffix.size() + extension.size() + 1 >= maxBytes) {
    return candidateName(std::string(base) + "." + extension, suffix, {});
  }
  const std::size_t tail = suffix.size() + (extension.empty() ? 0 : extension.size() + 1);
  if (base.size() + tail > maxBytes && tail < maxBytes) {
    std::size_t end = maxBytes - tail;
    while (end > 0 && (static_cast<unsigned char>(base[end]) & 0xC0) == 0x80) --end;
    base = base.substr(0, end);
  }
  std::string name = std::string(base) + suffix;
  if (!extension.empty()) name += "." + extension;
  return name;
}

std::string randomUUID() {
  gchar* uuid = g_uuid_string_random();
  std::string text(uuid);
  g_free(uuid);
  return text;
}

}  // namespace

void DownloadDestination::release(const std::filesystem::path& destination) {
  std::error_code error;
  if (std::filesystem::file_size(destination, error) == 0 && !error) std::filesystem::remove(destination, error);
}

std::pair<std::string, std::string> DownloadDestination::split(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, ""};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

std::optional<std::filesystem::path> DownloadDestination::claim(
    const std::filesystem::path& directory, const std::string& name,
    const std::function<bool(const std::filesystem::path&)>& isTaken) {
  // Tries one candidate; nothing more to try once the folder itself refuses.
  bool folderRefuses = false;
  auto attempt = [&](const std::string& fileName) -> std::optional<std::filesystem::path> {
    auto candidate = directory / fileName;
    if (isTaken && isTaken(candidate)) return std::nullopt;
    switch (createExclusively(candidate)) {
      case Creation::created:
        return candidate;
      case Creation::exists:
        return std::nullopt;
      case Creation::failed:
        folderRefuses = true;
        return std::nullopt;
    }
    return std::nullopt;
  };

  if (auto path = attempt(name)) return path;
  if (folderRefuses) return std::nullopt;
  const auto [base, extension] = split(name);
  for (int n = 1; n <= numberedAttempts; ++n) {
    if (auto path = attempt(candidateName(base, " (" + std::to_string(n) + ")", extension))) return path;
    if (folderRefuses) return std::nullopt;
  }
  // A fresh UUID collides only by accident; a few tries cover that.
  for (int i = 0; i < 3; ++i) {
    if (auto path = attempt(candidateName(base, "-" + randomUUID(), extension))) return path;
    if (folderRefuses) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace pelk
