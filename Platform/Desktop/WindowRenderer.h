#pragma once

#include <gdk/gdk.h>

#include <filesystem>
#include <optional>
#include <string>

namespace pelk::desktop {

// Which of GTK's renderers draws the client's windows.
//
// GTK draws with GL wherever GL works, and on a machine without a graphics device GL still
// works: Mesa draws it in software (llvmpipe). There GTK's cairo renderer is the better one on
// every count a user meets:
// - the web page, which is what users look at: without a graphics device WebKit hands its frames
//   over in shared memory, which either renderer must copy on the processor, and cairo does it
//   with plain copies where GL has llvmpipe upload and rasterise them. With the fixes below, the
//   client's process spends 2-2.5 ms of processor time per page frame, where a bare WebKitGTK
//   window on GL spends 11-24 ms (1024 x 640, X and Wayland, bench-page-frames), and the page
//   keeps the display's frame rate;
// - memory: a GL window costs the process about 60 MB more at the first window (the GL context
//   and the shaders LLVM compiled for it) and 17 MB at each further one (the tray panel);
// - the native screens: cairo redraws only what changed, and the loading screen costs a quarter
//   of what it costs on GL.
//
// What cairo needs to be fast with the page's frames lies outside GTK's reach: the heap keeps
// frame-sized blocks, and on X11 cairo's shared memory for frames outlives each frame, both sized
// for the largest monitor and given back when the windows rest (FrameMemory). Without them cairo
// faults in every frame's memory anew and falls to half GL's frame rate (on a 3840 x 2160 screen, to
// a third of it).
//
// "Software only" is judged without making a GL context (which is what costs the memory): the
// user asked Mesa for software (LIBGL_ALWAYS_SOFTWARE), or the system has no device a hardware GL
// driver could open (no DRM render node, nor NVIDIA's control device, that the user may open).
// Wherever a graphics device may serve GL, GTK's own choice stands: WebKit's frames then come as
// GPU buffers that GL shows without copies. A machine with a device whose GL still ends up in
// software (a display server without direct rendering) keeps GL, as before. A user's own
// GSK_RENDERER always wins (GSK_RENDERER=gl brings GL back on a machine without a GPU).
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
    // Whether the user set the C library allocator's limits (core::HeapTuning::userSetsLimits).
    bool ownHeapLimits = false;
  };

  // GTK's name of the cairo renderer.
  static constexpr const char* cairo = "cairo";

  // The renderer for the client's windows: `cairo` where GL could only be drawn in software, ""
  // to leave the choice to GTK (and to the user's GSK_RENDERER).
  static std::string choose(const System& system);
  // Whether the client's windows will be drawn with cairo: by this choice or by the user's.
  static bool drawsWithCairo(const System& system);
  // Whether the web page's frames are copied on the processor, every frame: where they come in
  // shared memory (no graphics device for WebKit to render into) or cairo draws the windows.
  static bool copiesFramesOnProcessor(const System& system);

  // This process's environment, and the devices under `devices` (/dev, or a test's folder).
  static System readSystem(const std::filesystem::path& devices = "/dev");

  // Whether the heap should keep the page's frames' blocks (FrameMemory): where they are copied on
  // the processor, unless the user set the allocator's limits.
  static bool heapKeepsFrames(const System& system);

  // Makes GTK draw every window realized on `display` from now on with the renderer chosen for
  // `system`; windows already realized keep theirs. Call once, before the first window is
  // realized, and keep the frames' memory as copiesFramesOnProcessor and drawsWithCairo say
  // (FrameMemory).
  static void apply(GdkDisplay* display, const System& system);
};

}  // namespace pelk::desktop
