/*
 * Counts this process's visible GtkDialog toplevels by walking GTK's list model of toplevel
 * windows.
 */
#include "Tests/Support/Desktop/ShownDialogs.h"

#include <gtk/gtk.h>

#include "Platform/Core/GLibOwners.h"

namespace pelk::test {

int shownDialogs() {
  int shown = 0;
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    // The reference that g_list_model_get_item hands to the caller is adopted rather than added
    // to.
    const auto window =
        core::GObjectRef<GtkWindow>::adopt(static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i)));
    if (GTK_IS_DIALOG(window.get()) && gtk_widget_get_visible(GTK_WIDGET(window.get()))) ++shown;
  }
  return shown;
}

}  // namespace pelk::test
