#include "Platform/Desktop/WindowRenderer.h"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <system_error>

#include "Platform/Core/HeapTuning.h"

namespace pelk::desktop {

namespace {

std::string lowercase(std::string value) {
  std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::tolower(c); });
  return value;
}

// Mesa's reading of a yes/no variable: only these spell yes.
bool mesaTrue(const std::string& value) {
  const std::string lower = lowercase(value);
  return lower == "1" || lower == "true" || lower == "y" || lower == "yes";
}

bool openable(const std::filesystem::path& device) { return access(device.c_str(), R_OK | W_OK) == 0; }

// A DRM render node (what Mesa's hardware drivers open, on X and on Wayland alike), or the device
// NVIDIA's own GL driver opens without one.
bool hasGraphicsDevice(const std::filesystem::path& devices) {
  if (openable(devices / "nvidiactl")) return true;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(devices / "dri", error)) {
    if (entry.path().filename().string().rfind("renderD", 0) == 0 && openable(entry.path())) return true;
  }
  return false;
}

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::string WindowRenderer::choose(const System& system) {
  if (system.gskRenderer) return "";
  const bool softwareOnly = (system.alwaysSoftware && mesaTrue(*system.alwaysSoftware)) || !system.graphicsDevice;
  return softwareOnly ? cairo : "";
}

bool WindowRenderer::drawsWithCairo(const System& system) {
  // GTK reads GSK_RENDERER without regard to case.
  if (system.gskRenderer) return lowercase(*system.gskRenderer) == cairo;
  return choose(system) == cairo;
}

bool WindowRenderer::copiesFramesOnProcessor(const System& system) {
  return !system.graphicsDevice || drawsWithCairo(system);
}

WindowRenderer::System WindowRenderer::readSystem(const std::filesystem::path& devices) {
  System system{.alwaysSoftware = variable("LIBGL_ALWAYS_SOFTWARE"),
                .graphicsDevice = hasGraphicsDevice(devices),
                .ownHeapLimits = core::HeapTuning::userSetsLimits(environ)};
  if (auto renderer = variable("GSK_RENDERER"); renderer && !renderer->empty()) system.gskRenderer = std::move(renderer);
  return system;
}

bool WindowRenderer::heapKeepsFrames(const System& system) {
  return copiesFramesOnProcessor(system) && !system.ownHeapLimits;
}

void WindowRenderer::apply(GdkDisplay* display, const System& system) {
  if (!display) return;
  if (const std::string renderer = choose(system); !renderer.empty()) {
    // GTK 4.8 names a surface's renderer by its display's "gsk-renderer" (what its inspector sets
    // for its own display) before GSK_RENDERER, which it reads once per process. Set on the
    // display, the choice stays with this process: the programs it starts (a browser) inherit no
    // variable.
    g_object_set_data_full(G_OBJECT(display), "gsk-renderer", g_strdup(renderer.c_str()), g_free);
  }
}

}  // namespace pelk::desktop
