/*
 * Tests how WindowRenderer picks the renderer GTK draws windows with, at three levels. The pure
 * functions choose, drawsWithCairo and copiesFramesOnProcessor each map a System record to a
 * decision. readSystem builds that record from environment variables and a devices folder. apply
 * sets the choice on a live display. Empty from choose means GTK's own choice, and a GSK_RENDERER
 * of the user's always leads choose to return empty. The display test needs apply to run before a
 * window is realized, since a window keeps the renderer it was realized with.
 */
#include "Platform/Desktop/WindowRenderer.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/window.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Tests/Support/Desktop/GtkTest.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/TemporaryHome.h"

namespace pelk::desktop {
namespace {

using System = WindowRenderer::System;

// "1", "True" and "yes" all count as software asked for, and "0" and "false" as declined. Cairo is
// chosen only where no graphics device exists or software is asked for, and never over a renderer
// the user set.
TEST(WindowRendererTest, WindowsAreDrawnWithCairoOnlyWhereGLCouldOnlyBeSoftware) {
  struct Case {
    const char* what;
    System system;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{
           {"a graphics device", {.graphicsDevice = true}, ""},
           {"no graphics device", {.graphicsDevice = false}, "cairo"},
           {"software asked for", {.alwaysSoftware = "1", .graphicsDevice = true}, "cairo"},
           {"software asked for, Mesa's other spellings", {.alwaysSoftware = "True", .graphicsDevice = true}, "cairo"},
           {"software asked for as yes", {.alwaysSoftware = "yes", .graphicsDevice = true}, "cairo"},
           {"software declined", {.alwaysSoftware = "0", .graphicsDevice = true}, ""},
           {"software declined without a device", {.alwaysSoftware = "false", .graphicsDevice = false}, "cairo"},
           {"the user's renderer, with a device", {.gskRenderer = "gl", .graphicsDevice = true}, ""},
           {"the user's renderer, without one", {.gskRenderer = "ngl", .graphicsDevice = false}, ""},
           {"the user's renderer, software asked for", {.gskRenderer = "gl", .alwaysSoftware = "1"}, ""},
       }) {
    // c.what names the failing row, since the loop runs every case inside one test.
    EXPECT_EQ(WindowRenderer::choose(c.system), c.expected) << c.what;
  }
}

// The two answers differ where the user picks GL without a device: GL still draws, but frames are
// copied on the processor. A user's "Cairo" matches in any letter case.
TEST(WindowRendererTest, CairoDrawsWhereChosenOrAskedForAndFramesAreCopiedWhereThereIsNoDeviceOrCairoDraws) {
  struct Case {
    const char* what;
    System system;
    bool cairo;
    bool copies;
  };
  for (const Case& c : std::vector<Case>{
           {"chosen: no graphics device", {.graphicsDevice = false}, true, true},
           {"GTK's choice: a graphics device", {.graphicsDevice = true}, false, false},
           {"software asked for, with a device", {.alwaysSoftware = "1", .graphicsDevice = true}, true, true},
           {"the user's cairo", {.gskRenderer = "cairo", .graphicsDevice = true}, true, true},
           {"the user's cairo, spelled as GTK also reads it", {.gskRenderer = "Cairo", .graphicsDevice = true}, true,
            true},
           {"the user's GL, without a device", {.gskRenderer = "gl", .graphicsDevice = false}, false, true},
           {"the user's GL, with one", {.gskRenderer = "gl", .graphicsDevice = true}, false, false},
       }) {
    EXPECT_EQ(WindowRenderer::drawsWithCairo(c.system), c.cairo) << c.what;
    EXPECT_EQ(WindowRenderer::copiesFramesOnProcessor(c.system), c.copies) << c.what;
  }
}

// Sets an environment variable for the test's length, and puts back what was there.
class ScopedVariable {
 public:
  // The old value is copied into a std::string before setenv, because the pointer getenv returned
  // may not stay valid after the variable changes. A null value unsets the variable.
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // Puts back the value found at construction, or unsets the variable if there was none.
  ~ScopedVariable() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  // Copying is deleted so that each variable is put back exactly once.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  // Holds the caller's pointer, not a copy, so the name must outlive this object; the string
  // literals the tests pass always do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(WindowRendererTest, TheSystemIsReadFromTheEnvironmentAndTheDevicesFolder) {
  test::TemporaryHome home;
  const auto devices = home.root() / "dev";
  // devices stands in for the device folder, so readSystem sees only the files this test creates
  // under the throw-away home.
  std::filesystem::create_directories(devices / "dri");
  // A display device alone serves no GL (a display without a render node: a simple frame buffer).
  std::ofstream(devices / "dri" / "card0").put('\0');
  {
    // All seven variables are unset so the first reading depends on nothing from the caller's
    // environment. GLIBC_TUNABLES and the MALLOC_ variables are what ownHeapLimits is read from.
    ScopedVariable renderer("GSK_RENDERER", nullptr);
    ScopedVariable software("LIBGL_ALWAYS_SOFTWARE", nullptr);
    ScopedVariable tunables("GLIBC_TUNABLES", nullptr);
    ScopedVariable topPad("MALLOC_TOP_PAD_", nullptr);
    ScopedVariable trimThreshold("MALLOC_TRIM_THRESHOLD_", nullptr);
    ScopedVariable mmapThreshold("MALLOC_MMAP_THRESHOLD_", nullptr);
    ScopedVariable mmapMax("MALLOC_MMAP_MAX_", nullptr);
    const System system = WindowRenderer::readSystem(devices);
    EXPECT_FALSE(system.graphicsDevice);
    EXPECT_EQ(system.gskRenderer, std::nullopt);
    EXPECT_EQ(system.alwaysSoftware, std::nullopt);
    EXPECT_FALSE(system.ownHeapLimits);
  }
  {
    // A GLIBC_TUNABLES holding a malloc tunable is enough on its own to set ownHeapLimits.
    ScopedVariable tunables("GLIBC_TUNABLES", "glibc.malloc.trim_threshold=131072");
    EXPECT_TRUE(WindowRenderer::readSystem(devices).ownHeapLimits);
  }
  // A render node beside card0 is what turns graphicsDevice true.
  std::ofstream(devices / "dri" / "renderD128").put('\0');
  {
    // The environment's strings come back exactly as given, "gl" and "1".
    ScopedVariable renderer("GSK_RENDERER", "gl");
    ScopedVariable software("LIBGL_ALWAYS_SOFTWARE", "1");
    const System system = WindowRenderer::readSystem(devices);
    EXPECT_TRUE(system.graphicsDevice);
    EXPECT_EQ(system.gskRenderer, "gl");
    EXPECT_EQ(system.alwaysSoftware, "1");
  }
  {
    // An empty GSK_RENDERER is GTK's own choice, as unset.
    ScopedVariable renderer("GSK_RENDERER", "");
    EXPECT_EQ(WindowRenderer::readSystem(devices).gskRenderer, std::nullopt);
  }
  std::filesystem::remove(devices / "dri" / "renderD128");
  // With the render node removed, an nvidiactl file at the folder's top still counts as a graphics
  // device.
  std::ofstream(devices / "nvidiactl").put('\0');
  EXPECT_TRUE(WindowRenderer::readSystem(devices).graphicsDevice);
}

// The three windows are fields, so each test makes fresh ones and they are destroyed after
// TearDown has hidden them.
class WindowRendererDisplayTest : public test::GtkTest {
 protected:
  void TearDown() override {
    // Hidden before they go, as windows a user closes.
    for (Gtk::Window* window : {&before_, &unchanged_, &after_}) window->hide();
    // The display is the process's: the other tests get GTK's own choice back.
    g_object_set_data(G_OBJECT(gdk_display_get_default()), "gsk-renderer", nullptr);
    // The base TearDown runs last, after this fixture's windows are hidden and the display's
    // choice is cleared.
    GtkTest::TearDown();
  }

  // Shows `window` as a user would meet it, and names the renderer it was given.
  static std::string rendererOf(Gtk::Window& window) {
    window.present();
    // Waits until the window is mapped, because its renderer exists only once it is realized. The
    // result is the GObject type name, such as "GskCairoRenderer", or empty when the window has no
    // renderer.
    test::iterateMainUntil([&] { return window.get_mapped(); });
    GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window.gobj()));
    return renderer ? G_OBJECT_TYPE_NAME(renderer) : "";
  }

  Gtk::Window before_;
  Gtk::Window unchanged_;
  Gtk::Window after_;
};

TEST_F(WindowRendererDisplayTest, WindowsRealizedAfterTheChoiceAreDrawnWithIt) {
  const std::string gtksOwn = rendererOf(before_);
  ASSERT_FALSE(gtksOwn.empty());

  // With a device, apply leaves GTK's choice in place, so a window realized now gets the same
  // renderer as the first.
  WindowRenderer::apply(gdk_display_get_default(), System{.graphicsDevice = true});
  EXPECT_EQ(rendererOf(unchanged_), gtksOwn);

  // Without a device, apply makes windows realized afterwards draw with cairo.
  WindowRenderer::apply(gdk_display_get_default(), System{.graphicsDevice = false});
  EXPECT_EQ(rendererOf(after_), "GskCairoRenderer");
  // Already realized, the first window keeps its renderer.
  EXPECT_EQ(G_OBJECT_TYPE_NAME(gtk_native_get_renderer(GTK_NATIVE(before_.gobj()))), gtksOwn);
}

}  // namespace
}  // namespace pelk::desktop
