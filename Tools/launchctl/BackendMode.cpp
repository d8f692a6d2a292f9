/*
 * Chooses the backend: a non-empty setting decides by itself. Otherwise, systemd is chosen only
 * when something accepts a connection on the manager's private socket in the runtime folder.
 */
#include "Tools/launchctl/BackendMode.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Platform/Core/FileDescriptor.h"

namespace pelk::launchctl {

std::optional<BackendMode::Mode> BackendMode::choose(std::optional<std::string_view> setting,
                                                     const std::optional<std::filesystem::path>& runtimeDir) {
  // "systemd" and "direct" are the only accepted values; any other non-empty value yields nothing,
  // so the caller can report it.
  if (setting && !setting->empty()) {
    if (*setting == "systemd") return Mode::systemd;
    if (*setting == "direct") return Mode::direct;
    return std::nullopt;
  }
  // With no usable runtime folder there is no socket to try, so direct is the choice.
  if (!runtimeDir || runtimeDir->empty()) return Mode::direct;
  return listens(*runtimeDir / "systemd" / "private") ? Mode::systemd : Mode::direct;
}

bool BackendMode::listens(const std::filesystem::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket.string();
  // sun_path must also hold the terminating NUL, so a path that long is reported as not listening
  // rather than being cut short.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  core::FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.isOpen()) return false;
  int result;
  // connect is retried after EINTR. The descriptor closes when fd leaves scope, so the probe
  // leaves no connection open.
  do {
    result = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

}  // namespace pelk::launchctl
