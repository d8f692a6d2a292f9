/*
 * Initialises GTK and gtkmm once, caching the outcome in a static. Each test acquires GLib's
 * default main context in SetUp and releases it in TearDown.
 */
#include "Tests/Support/Desktop/GtkTest.h"

#include <glib.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>

namespace pelk::test {

bool initGtk() {
  static const bool initialised = [] {
    if (!gtk_init_check()) return false;
    Gtk::init_gtkmm_internals();
    return true;
  }();
  return initialised;
}

void GtkTest::SetUpTestSuite() { ASSERT_TRUE(initGtk()) << "no display"; }

void GtkTest::SetUp() { g_main_context_acquire(g_main_context_default()); }

void GtkTest::TearDown() { g_main_context_release(g_main_context_default()); }

}  // namespace pelk::test
