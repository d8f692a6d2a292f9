#pragma once

#include <gio/gio.h>
#include <glibmm/variant.h>
#include <gtkmm/window.h>

#include <optional>
#include <string>
#include <vector>

namespace pelk::desktop {

// The launcher's permission for a window to come forward: an xdg-activation token on Wayland
// (XDG_ACTIVATION_TOKEN), a startup-notification id on X (DESKTOP_STARTUP_ID). A launcher (the
// browser ending a sign-in at a "pelk-desktop:" address, a file manager, the desktop's entry)
// gives it to the process it starts. When that process hands over to the running instance, it
// passes the token on in its activation's platform data, and the running instance presents its
// window with it; without one, a compositor that prevents focus stealing leaves the window behind
// the launcher.
//
// GTK removes DESKTOP_STARTUP_ID from the environment in a library constructor, before main. GLib
// 2.74 forwards neither variable, and GTK 4.8 passes on at most its own copy of DESKTOP_STARTUP_ID
// (which then reaches only X's client leader window), never XDG_ACTIVATION_TOKEN, the one browsers
// set. So the program reads both at process start (captureAtProcessStart, called from its preinit
// array) and forwards the token itself, under both keys later GLib uses.
//
// A token is at most maximumTokenLength bytes, whoever gives it: any process on the session bus
// can call the running instance with a token of any length in its platform data, and on Wayland a
// token reaches the compositor in one request (xdg_activation_v1.activate, whether present passes
// it on or GTK takes "desktop-startup-id" itself), which cannot exceed the protocol's 4 KiB
// message limit: GDK ends the process when it cannot send it. So the platform data of every
// activation from the bus goes through withoutOverlongTokens before GTK or the client reads it.
//
// Thread-safety: captureAtProcessStart runs before any other code of the process, takeLaunchToken
// in main before any thread starts; the rest on the main thread (GTK). Time-outs: none; nothing
// here waits.
class LaunchActivation {
 public:
  static constexpr const char* activationTokenKey = "activation-token";
  static constexpr const char* startupIdKey = "desktop-startup-id";
  // The longest token kept, from the environment or the bus; a longer one is not a token any
  // launcher makes, and is dropped.
  static constexpr std::size_t maximumTokenLength = 1023;

  // Keeps the token of `environment` (XDG_ACTIVATION_TOKEN, else DESKTOP_STARTUP_ID). Calls
  // nothing that needs the C library initialised: it may run before it is.
  static void captureAtProcessStart(char** environment) noexcept;
  // The token captured at process start, once. Removes XDG_ACTIVATION_TOKEN from the environment
  // too, so that the processes this one starts (WebKit's, a browser) do not present it again.
  static std::optional<std::string> takeLaunchToken();

  // Makes the first activation `application` asks for, locally or of the running instance,
  // carry `token` in its platform data (a token serves one activation).
  static void forwardInPlatformData(GApplication* application, std::optional<std::string> token);
  // `platformData` without the tokens (under either key) longer than maximumTokenLength; the
  // same value when it has none, or is not a dictionary. `droppedKeys`, when given, gets each key
  // whose token was dropped once, however many entries had it.
  static Glib::VariantBase withoutOverlongTokens(const Glib::VariantBase& platformData,
                                                 std::vector<std::string>* droppedKeys = nullptr);
  // The token an activation's platform data carries, if any.
  static std::optional<std::string> tokenFrom(GVariant* platformData);
  // Presents `window`, with `token` when there is one: on Wayland the display activates the
  // window with it at the present, on X the window carries it as its startup id.
  static void present(Gtk::Window& window, const std::optional<std::string>& token);
};

}  // namespace pelk::desktop
