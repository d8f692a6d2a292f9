// What the native screens that animate cost the process while they show, against a bare GTK 4
// window, side by side in one run, in real time.
//
// One window at a time, all of one size (the main window's default on the headless display,
// 1024 × 640), on GTK's default renderer (printed: under scripts/headless it is GL on Mesa's
// software rasteriser, as on a machine without a GPU):
// - a bare window with an 80 × 80 mark that nothing moves (the floor: it asks for no frame);
// - a bare window that redraws its 80 × 80 mark with cairo on every frame (a tick callback that
//   queues a drawing each frame): what one small animation costs;
// - the welcome screen (WelcomeView, signed out), measured from 4 s after it appears, past the
//   entrance and the mark's turn, over two of its 6 s shimmer cycles;
// - the loading screen (BrandedLoadingView, "Loading..."), whose mark pulses for ever, resting
//   at each end of its pulse once its spring has come closer than the drawing shows.
// For each: the process's CPU time (user + system, all threads: GL rasterises on threads of this
// process) over the measured wall time, as a percentage of one core, and the frames the window
// painted per second. Goal: each screen within the bare animated window's cost (about one small
// animation's worth), the welcome screen well below it (it paints only while a sweep's band
// crosses its mark), the loading screen at about half of it.
//
// Needs a display: `cmake --build build --target bench-screen-cpu` (headless), or
// `scripts/headless build/bench/pelk-screen-cpu-bench [SECONDS]` (SECONDS: the measured time
// of each window, 12 by default). A loaded machine raises every figure alike.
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
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Pelk/Account/WelcomeView.h"
#include "Pelk/Core/BrandColors.h"
#include "Pelk/Workspace/BrandedLoadingView.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/SettingsStore.h"

namespace {

using namespace pelk;
using SteadyClock = std::chrono::steady_clock;

constexpr int windowWidth = 1024;
constexpr int windowHeight = 640;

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
};

// Shows `content` alone in a window, waits `warmUp` seconds, then measures for `seconds`.
Figure measure(const std::string& name, Gtk::Widget* content, double warmUp, double seconds, std::string& renderer) {
  auto window = std::make_unique<Gtk::Window>();
  window->set_default_size(windowWidth, windowHeight);
  window->set_child(*content);
  window->present();
  while (!content->get_mapped()) g_main_context_iteration(nullptr, TRUE);
  if (GskRenderer* gsk = gtk_native_get_renderer(GTK_NATIVE(window->gobj()))) renderer = G_OBJECT_TYPE_NAME(gsk);
  runFor(warmUp);

  int painted = 0;
  GdkFrameClock* frameClock = gtk_widget_get_frame_clock(GTK_WIDGET(window->gobj()));
  const gulong handler =
      g_signal_connect_swapped(frameClock, "after-paint", G_CALLBACK(+[](int* count) { ++*count; }), &painted);
  const double cpuBefore = processCPUSeconds();
  const auto wallBefore = SteadyClock::now();
  runFor(seconds);
  const double wall = std::chrono::duration<double>(SteadyClock::now() - wallBefore).count();
  const double cpu = processCPUSeconds() - cpuBefore;
  g_signal_handler_disconnect(frameClock, handler);

  window->destroy();
  window.reset();
  runFor(0.5);
  return Figure{name, 100 * cpu / wall, painted / wall};
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 12;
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
  const auto settings = std::make_shared<core::SettingsStore>(std::filesystem::path(folder) / "settings.json");
  core::NotificationCenter center;
  bool unlocked = false;

  std::string renderer = "?";
  std::vector<Figure> figures;
  figures.push_back(measure("bare window, mark still", Gtk::make_managed<BareMark>(false), 1, seconds, renderer));
  figures.push_back(
      measure("bare window, 80x80 mark redrawn each frame", Gtk::make_managed<BareMark>(true), 1, seconds, renderer));
  // Past the entrance and the turn (1.9 s), over whole sweep cycles from there.
  figures.push_back(measure("welcome screen",
                            Gtk::make_managed<WelcomeView>(WelcomeView::Collaborators{
                                .authManager = nullptr,
                                .settings = settings,
                                .notifications = &center,
                                .clock = nullptr,
                                .envPickerUnlocked = &unlocked,
                            }),
                            4, seconds, renderer));
  figures.push_back(measure("loading screen",
                            Gtk::make_managed<BrandedLoadingView>("Loading...", BrandColors::darkBackground()), 2,
                            seconds, renderer));

  const double bare = figures[1].cpuPercent;
  std::printf("renderer %s, %d x %d, %.0f s measured each\n", renderer.c_str(), windowWidth, windowHeight, seconds);
  std::printf("%-44s %12s %10s %14s\n", "window", "CPU (% core)", "frames/s", "vs. bare anim.");
  for (const Figure& figure : figures) {
    std::printf("%-44s %12.1f %10.1f %13.2fx\n", figure.name.c_str(), figure.cpuPercent, figure.framesPerSecond,
                bare > 0 ? figure.cpuPercent / bare : 0.0);
  }
  std::filesystem::remove_all(folder);
  return 0;
}
