// The yardstick of the client's start: the least a WebKitGTK program does to show a page that
// talks to its host. One window of the main window's default size on a 1280x800 screen, one web
// view in WebKit's default network session with a "pelkBridge" message handler (so the page
// posts to it as it would to the client), and the page loaded at once. Nothing else.
//
// Usage: pelk-bare-webview-window URL [VIEW_WIDTH VIEW_HEIGHT]. With a size, the web view takes
// it and the window fits around it (the page-frames benchmark gives it the client's view, so that
// both draw frames of one size). Runs until it is ended.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) return 2;
  const int viewWidth = argc == 4 ? std::atoi(argv[2]) : 0;
  const int viewHeight = argc == 4 ? std::atoi(argv[3]) : 0;
  if (argc == 4 && (viewWidth <= 0 || viewHeight <= 0)) return 2;
  if (!gtk_init_check()) return 3;
  GtkWidget* window = gtk_window_new();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "pelkBridge", nullptr);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_object_unref(content);
  if (viewWidth > 0) {
    // The window's own size follows: the view's, and on Wayland the title bar GTK draws.
    gtk_widget_set_size_request(view, viewWidth, viewHeight);
  } else {
    gtk_window_set_default_size(GTK_WINDOW(window), 1024, 640);
  }
  gtk_window_set_child(GTK_WINDOW(window), view);
  gtk_window_present(GTK_WINDOW(window));
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
