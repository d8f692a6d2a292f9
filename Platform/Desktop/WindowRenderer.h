#pragma once

#include <gdk/gdk.h>

#include <filesystem>
#include <optional>
#include <string>

namespace pelk::desktop {

// Which of GTK's renderers draws the client's windows.
//
// GTK draws with GL wherever GL works, and on a machine without a graphics device GL still
// works: Mesa draws it in software (llvmpipe). There a GL window costs the process far more than
// the window itself: the GL context's own memory and the shaders LLVM compiled for it, about
// 60 MB at the first window and 17 MB more for each further one (the tray panel), against GTK's
// cairo renderer, which draws the same frames on the processor without any of that. The welcome
// and loading screens cost no more processor time on cairo there (both rasterise on the
// processor; cairo redraws only what changed), and the client starts no slower. So where GL can
// only be software, the client's windows are drawn with cairo; wherever a graphics device may
// serve GL, GTK's own choice stands.
//
// "Software only" is judged without making a GL context (which is what costs the memory): the
// user asked Mesa for software (LIBGL_ALWAYS_SOFTWARE), or the system has no device a hardware GL
// driver could open (no DRM render node, nor NVIDIA's control device, that the user may open).
// A machine with a device whose GL still ends up in software (a display server without direct
// rendering) keeps GL, as before. A user's own GSK_RENDERER always wins.
//
// Thread-safety: choose is pure and safe from any thread; readSystem reads the environment and
// /dev (call it on the main thread before other threads change the environment); apply on the main
// thread (GTK). Time-outs: none; nothing here waits.
class WindowRenderer {
 public:
  // What the choice rests on.
  struct System {
    // The user's GSK_RENDERER, when set and not empty.
    std::optional<std::string> gskRenderer;
    // Mesa's LIBGL_ALWAYS_SOFTWARE, when set.
    std::optional<std::string> alwaysSoftware;
    // Whether a device a hardware GL driver could open is there and open to the user.
    bool graphicsDevice = false;
  };

  // GTK's name of the cairo renderer.
  static constexpr const char* cairo = "cairo";

  // The renderer for the client's windows: `cairo` where GL could only be drawn in software, ""
  // to leave the choice to GTK (and to the user's GSK_RENDERER).
  static std::string choose(const System& system);

  // This process's environment, and the devices under `devices` (/dev, or a test's folder).
  static System readSystem(const std::filesystem::path& devices = "/dev");

  // Makes GTK draw every window realized on `display` from now on with `renderer` (a name
  // GSK_RENDERER takes); "" leaves GTK's own choice. Windows already realized keep theirs.
  static void apply(GdkDisplay* display, const std::string& renderer);
};

}  // namespace pelk::desktop
