#include "Platform/Desktop/URLLauncher.h"

#include <gio/gio.h>

#include <cstdlib>

#include "Platform/Core/GLibOwners.h"
#include "Platform/Core/Logger.h"
#include "Platform/Core/URL.h"

namespace pelk::desktop {

namespace {

const core::Logger& logger() {
  static const core::Logger log("com.pelk.desktop", "URLLauncher");
  return log;
}

// Opening hands the URL to whatever program handles its scheme; only the web and mail ones are
// wanted (a file: or custom-scheme URL from a page could start anything).
bool isOpenableScheme(const std::string& url) {
  const auto parsed = core::URL::parse(url);
  if (!parsed) return false;
  const std::string& scheme = parsed->scheme();
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

std::string schemeOf(const std::string& url) {
  const char* scheme = g_uri_peek_scheme(url.c_str());
  return scheme ? scheme : "";
}

bool spawnLauncher(const char* program, const std::string& url) {
  // No shell: the URL reaches the program as one argument, whatever it contains. Without
  // G_SPAWN_DO_NOT_REAP_CHILD GLib detaches the child, so nothing waits for it or leaves a zombie.
  gchar* argv[] = {const_cast<gchar*>(program), const_cast<gchar*>(url.c_str()), nullptr};
  core::GErrorOwner error;
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, error.out())) {
    logger().error("Could not start the URL launcher: %s", std::string(error.message()));
    return false;
  }
  return true;
}

}  // namespace

bool URLLauncher::open(const std::string& url) {
  if (!isOpenableScheme(url)) {
    logger().error("Refusing to open a URL with scheme \"%{public}s\"", schemeOf(url));
    return false;
  }
  if (const char* launcher = std::getenv("PELK_URL_LAUNCHER"); launcher && *launcher) return spawnLauncher(launcher, url);

  core::GErrorOwner error;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, error.out())) {
    logger().error("Could not open URL: %s", std::string(error.message()));
    return false;
  }
  return true;
}

}  // namespace pelk::desktop
