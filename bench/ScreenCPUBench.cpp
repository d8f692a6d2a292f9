// What the native screens that animate cost while they show, against a bare GTK 4 window, side
// by side in one run, in real time: in the real client's main window, and each view alone.
//
// One window at a time, all of one size (the main window's default on the headless display,
// 1024 × 640), the bench's own on GTK's default renderer (printed: under scripts/headless it is GL
// on Mesa's software rasteriser, as on a machine without a GPU), the client's on the one it
// chooses (there: cairo, see Platform/Desktop/WindowRenderer.h):
// - a bare window with an 80 × 80 mark that nothing moves (the floor: it asks for no frame);
// - a bare window that redraws its 80 × 80 mark with cairo on every frame (a tick callback that
//   queues a drawing each frame): what one small animation costs;
// - the built pelk-desktop itself (--client PATH), measured from outside, each time on a private
//   bus with a new keyring of its own (see ScreenClient.h): signed out, its welcome screen; with
//   the keyring's process stopped, its loading screen, where a start waits while the Secret
//   Service does not answer (as in a login whose keyring is still locked);
// - the same two views alone in a bare window, in this process: the welcome screen (WelcomeView,
//   signed out), measured from 4 s after it appears, past the entrance and the mark's turn, over
//   two of its 6 s shimmer cycles; the loading screen (BrandedLoadingView, "Loading..."), whose
//   mark pulses for ever, resting at each end of its pulse once its spring has come closer than
//   the drawing shows.
// For each: the CPU time of the process that paints the window (user + system, all threads: GL
// rasterises on threads of that process; the client's WebKit processes are not counted) over the
// measured wall time, as a percentage of one core; the frames the window showed per second and
// the share of the window each frame repainted, both as the X server saw them (see
// WindowFrameCounter.h). Goal: each screen, in the client's window as alone, within the bare
// animated window's cost (about one small animation's worth), the welcome screen well below it
// (it paints only while a sweep's band crosses its mark), the loading screen at about half of it.
// A gap between a screen in the client and the same view alone is what the main window adds to
// each frame.
//
// Needs a display: `cmake --build build --target bench-screen-cpu` (headless, with the built
// client), or `scripts/headless build/bench/pelk-screen-cpu-bench [--client PATH] [SECONDS]`
// (SECONDS: the measured time of each window, 12 by default; without --client the client is not
// measured). A loaded machine raises every figure alike.
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <gtkmm/snapshot.h>
#include <gtkmm/window.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Pelk/Account/WelcomeView.h"
#include "Pelk/Core/BrandColors.h"
#include "Pelk/Workspace/BrandedLoadingView.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/SettingsStore.h"
#include "bench/ScreenClient.h"
#include "bench/WindowFrameCounter.h"
// Last: Xlib's macros break the C++ headers above.
#include <gdk/x11/gdkx.h>

namespace {

using namespace pelk;
using SteadyClock = std::chrono::steady_clock;

constexpr int windowWidth = 1024;
constexpr int windowHeight = 640;
// How long a started client may take to show its window.
constexpr auto clientWindowBound = std::chrono::seconds(30);

double processCPUSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Iterates GLib's default main context for `seconds` of real time.
void runFor(double seconds) {
  const auto until = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                              std::chrono::duration<double>(seconds));
  bool over = false;
  const guint timer = g_timeout_add(
      static_cast<guint>(seconds * 1000), +[](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &over);
  while (!over && SteadyClock::now() < until + std::chrono::seconds(1)) g_main_context_iteration(nullptr, TRUE);
  if (!over) g_source_remove(timer);
}

// The bare window's mark, drawn by cairo at 80 × 80: four blades (a disc quartered by a gap, as
// the brand mark's four blades), redrawn on every frame while `animated` (turned a little each
// frame so that every frame differs). Plain GTK and cairo: none of the client's drawing code.
class BareMark : public Gtk::Widget {
 public:
  explicit BareMark(bool animated) {
    set_size_request(80, 80);
    set_halign(Gtk::Align::CENTER);
    set_valign(Gtk::Align::CENTER);
    if (animated) {
      add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
        ++frame_;
        queue_draw();
        return true;
      });
    }
  }

 protected:
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override {
    const graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, 80, 80);
    cairo_t* cr = gtk_snapshot_append_cairo(snapshot->gobj(), &bounds);
    cairo_translate(cr, 40, 40);
    cairo_rotate(cr, (frame_ % 360) * G_PI / 180);
    for (int blade = 0; blade < 4; ++blade) {
      cairo_move_to(cr, 3, 3);
      cairo_arc(cr, 0, 0, 38, 0.1, G_PI / 2 - 0.1);
      cairo_close_path(cr);
      cairo_set_source_rgba(cr, 0.2 + 0.2 * blade, 0.3, 0.9, 1);
      cairo_fill(cr);
      cairo_rotate(cr, G_PI / 2);
    }
    cairo_destroy(cr);
  }

 private:
  long frame_ = 0;
};

struct Figure {
  std::string name;
  double cpuPercent = 0;
  double framesPerSecond = 0;
  double repaintedShare = 0;  // of the window, per frame
  std::string missing;        // why it was not measured; empty when it was
};

Figure figureOf(const std::string& name, double cpu, double wall, const bench::WindowFrameCounter::Counts& counts) {
  const double perFrame = counts.frames > 0 && counts.windowPixels > 0 ? counts.pixels / counts.frames / counts.windowPixels : 0;
  return Figure{name, 100 * cpu / wall, counts.frames / wall, perFrame, {}};
}

// Shows `content` alone in a window, waits `warmUp` seconds, then measures for `seconds`.
Figure measure(const std::string& name, Gtk::Widget* content, double warmUp, double seconds, std::string& renderer) {
  auto window = std::make_unique<Gtk::Window>();
  window->set_default_size(windowWidth, windowHeight);
  window->set_child(*content);
  window->present();
  while (!content->get_mapped()) g_main_context_iteration(nullptr, TRUE);
  if (GskRenderer* gsk = gtk_native_get_renderer(GTK_NATIVE(window->gobj()))) renderer = G_OBJECT_TYPE_NAME(gsk);
  const auto xid = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window->gobj())));
  Figure figure{name};
  {
    bench::WindowFrameCounter frames(xid);
    runFor(warmUp);
    frames.reset();
    const double cpuBefore = processCPUSeconds();
    const auto wallBefore = SteadyClock::now();
    runFor(seconds);
    const double wall = std::chrono::duration<double>(SteadyClock::now() - wallBefore).count();
    figure = figureOf(name, processCPUSeconds() - cpuBefore, wall, frames.counts());
  }
  window->destroy();
  window.reset();
  runFor(0.5);
  return figure;
}

void sleepFor(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// Starts the client in `folder` (see ScreenClient.h), waits for its window and then `warmUp`
// seconds, and measures it for `seconds`.
Figure measureClient(const std::string& name, const std::filesystem::path& executable,
                     const std::filesystem::path& folder, bool stalledKeyring, double warmUp, double seconds) {
  bench::ScreenClient client(executable, folder, stalledKeyring);
  if (!client.pid()) return Figure{name, 0, 0, 0, client.error()};
  std::optional<unsigned long> window;
  for (const auto deadline = SteadyClock::now() + clientWindowBound; !window && SteadyClock::now() < deadline;) {
    sleepFor(0.1);
    window = bench::WindowFrameCounter::windowOfProcess(client.pid());
  }
  if (!window) return Figure{name, 0, 0, 0, "no window (see " + (folder / "client.log").string() + ")"};
  bench::WindowFrameCounter frames(*window);
  sleepFor(warmUp);
  frames.reset();
  const double cpuBefore = client.cpuSeconds();
  const auto wallBefore = SteadyClock::now();
  sleepFor(seconds);
  const double wall = std::chrono::duration<double>(SteadyClock::now() - wallBefore).count();
  return figureOf(name, client.cpuSeconds() - cpuBefore, wall, frames.counts());
}

void print(const Figure& figure, double bare) {
  if (!figure.missing.empty()) {
    std::printf("  %-52s not measured: %s\n", figure.name.c_str(), figure.missing.c_str());
    return;
  }
  std::printf("  %-52s %12.1f %10.1f %15.0f%% %13.2fx\n", figure.name.c_str(), figure.cpuPercent,
              figure.framesPerSecond, 100 * figure.repaintedShare, bare > 0 ? figure.cpuPercent / bare : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 12;
  std::optional<std::filesystem::path> client;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--client") == 0 && i + 1 < argc) {
      client = std::filesystem::absolute(argv[++i]);
    } else {
      seconds = std::max(1.0, std::atof(argv[i]));
    }
  }
  if (!gtk_init_check()) {
    std::fprintf(stderr, "no display: run it through scripts/headless\n");
    return 2;
  }
  Gtk::init_gtkmm_internals();
  g_main_context_acquire(g_main_context_default());

  char folder[] = "/tmp/pelk-screen-cpu-XXXXXX";
  if (!mkdtemp(folder)) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path root(folder);
  const auto settings = std::make_shared<core::SettingsStore>(root / "settings.json");
  core::NotificationCenter center;
  bool unlocked = false;

  std::string renderer = "?";
  std::vector<Figure> bare;
  bare.push_back(measure("bare window, mark still", Gtk::make_managed<BareMark>(false), 1, seconds, renderer));
  bare.push_back(
      measure("bare window, 80x80 mark redrawn each frame", Gtk::make_managed<BareMark>(true), 1, seconds, renderer));

  // Past the entrance and the turn (1.9 s), over whole sweep cycles from there, as alone below.
  std::vector<Figure> inClient;
  if (client) {
    inClient.push_back(measureClient("welcome screen (signed out)", *client, root / "client-welcome", false, 4, seconds));
    inClient.push_back(
        measureClient("loading screen (Secret Service stopped)", *client, root / "client-loading", true, 2, seconds));
  }

  std::vector<Figure> alone;
  alone.push_back(measure("welcome screen (WelcomeView)",
                          Gtk::make_managed<WelcomeView>(WelcomeView::Collaborators{
                              .authManager = nullptr,
                              .settings = settings,
                              .notifications = &center,
                              .clock = nullptr,
                              .envPickerUnlocked = &unlocked,
                          }),
                          4, seconds, renderer));
  alone.push_back(measure("loading screen (BrandedLoadingView)",
                          Gtk::make_managed<BrandedLoadingView>("Loading...", BrandColors::darkBackground()), 2,
                          seconds, renderer));

  const double bareAnimated = bare[1].cpuPercent;
  std::printf("renderer %s, %d x %d, %.0f s measured each\n", renderer.c_str(), windowWidth, windowHeight, seconds);
  std::printf("  %-52s %12s %10s %16s %14s\n", "window", "CPU (% core)", "frames/s", "repainted/frame",
              "vs. bare anim.");
  for (const Figure& figure : bare) print(figure, bareAnimated);
  if (client) {
    std::printf("in the client's main window (%s):\n", client->c_str());
    for (const Figure& figure : inClient) print(figure, bareAnimated);
  } else {
    std::printf("the client: not measured (no --client PATH)\n");
  }
  std::printf("each view alone in a bare window:\n");
  for (const Figure& figure : alone) print(figure, bareAnimated);
  std::filesystem::remove_all(root);
  return 0;
}
