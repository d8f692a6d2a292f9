#include "bench/WheelInput.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace pelk::bench {

namespace {

class XTestWheel : public WheelInput {
 public:
  explicit XTestWheel(Display* display) : display_(display) {}
  ~XTestWheel() override { XCloseDisplay(display_); }
  XTestWheel(const XTestWheel&) = delete;
  XTestWheel& operator=(const XTestWheel&) = delete;

  bool pointAt(int x, int y) override {
    XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
    XSync(display_, False);
    return true;
  }

  bool turnDown() override {
    // Button 5 is the wheel's step down; the server turns it into the scroll events clients read.
    XTestFakeButtonEvent(display_, 5, True, CurrentTime);
    XTestFakeButtonEvent(display_, 5, False, CurrentTime);
    XFlush(display_);
    return true;
  }

 private:
  Display* display_;
};

class MutterWheel : public WheelInput {
 public:
  MutterWheel(GDBusConnection* bus, std::string session) : bus_(bus), session_(std::move(session)) {}
  ~MutterWheel() override {
    call("Stop", nullptr);
    g_object_unref(bus_);
  }
  MutterWheel(const MutterWheel&) = delete;
  MutterWheel& operator=(const MutterWheel&) = delete;

  // Starts a remote-desktop session on the session bus's mutter; null when there is none.
  static std::unique_ptr<WheelInput> open() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) return fail("the session bus", error);
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                                                  "org.gnome.Mutter.RemoteDesktop", "CreateSession", nullptr,
                                                  G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000,
                                                  nullptr, &error);
    if (!reply) {
      g_object_unref(bus);
      return fail("mutter's remote desktop", error);
    }
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    auto wheel = std::make_unique<MutterWheel>(bus, path);
    g_variant_unref(reply);
    if (!wheel->call("Start", nullptr)) return nullptr;
    return wheel;
  }

  bool pointAt(int x, int y) override {
    // Without a screen-cast stream mutter takes relative motion only: into the top left corner
    // first (the pointer stops at the screen's edge), then to the point.
    return call("NotifyPointerMotionRelative", g_variant_new("(dd)", -100000.0, -100000.0)) &&
           call("NotifyPointerMotionRelative", g_variant_new("(dd)", static_cast<double>(x), static_cast<double>(y)));
  }

  bool turnDown() override {
    // Axis 0 is the vertical one; a positive step goes down the page.
    return call("NotifyPointerAxisDiscrete", g_variant_new("(ui)", 0u, 1));
  }

 private:
  static std::unique_ptr<WheelInput> fail(const char* what, GError* error) {
    std::fprintf(stderr, "No wheel input through %s: %s\n", what, error->message);
    g_error_free(error);
    return nullptr;
  }

  bool call(const char* method, GVariant* parameters) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, "org.gnome.Mutter.RemoteDesktop", session_.c_str(),
                                                  "org.gnome.Mutter.RemoteDesktop.Session", method, parameters,
                                                  nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr, &error);
    if (!reply) {
      std::fprintf(stderr, "mutter's remote desktop, %s: %s\n", method, error->message);
      g_error_free(error);
      return false;
    }
    g_variant_unref(reply);
    return true;
  }

  GDBusConnection* bus_;
  std::string session_;
};

}  // namespace

std::unique_ptr<WheelInput> WheelInput::open() {
  const char* x = std::getenv("DISPLAY");
  if (x && *x) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
      std::fprintf(stderr, "No wheel input: cannot open the X display %s\n", x);
      return nullptr;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
      std::fprintf(stderr, "No wheel input: the X display has no XTEST extension\n");
      XCloseDisplay(display);
      return nullptr;
    }
    return std::make_unique<XTestWheel>(display);
  }
  return MutterWheel::open();
}

}  // namespace pelk::bench
