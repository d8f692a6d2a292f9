#pragma once

#include <gtkmm/droptarget.h>
#include <gtkmm/widget.h>

#include <sigc++/connection.h>

#include <memory>
#include <vector>

#include "Pelk/Workspace/FileDropHandler.h"

typedef struct _WebKitWebView WebKitWebView;

namespace pelk {

class BridgeManager;

// Takes file drags over the main window's web page instead of the web view.
//
// A drop target for file lists on the web view's container (the Gtk::Overlay holding the
// WebKitWebView), in the capture phase, so the container sees file drags before the web view and
// WebKit's own drop handling never gets the files; nothing else is taken from the view (clicks,
// scrolling, hovering and other drags reach it as before). Entering and leaving send
// "nativeDragStateChanged"; a drop hands the files to FileDropHandler, which reads them off the
// main thread and sends "filesDropped" (see there).
//
// The web view host makes one after placing the web view in its container and keeps it as long
// as the container:
//   FileDropOverlayView overlay(bridge, webKitView, overlayContainer);
// `bridge`: the bridge whose attached (guarded) web view delivers the messages; `view`: the web
// view under the drops, watched weakly (once it is gone nothing reaches the page); `container`:
// the widget the drop target goes on, also watched weakly. Drop points are taken relative to the
// container, whose size the view fills. Its end takes the target off the container and
// disconnects the target's signals.
//
// Thread-safety: main thread only.
class FileDropOverlayView {
 public:
  FileDropOverlayView(std::shared_ptr<BridgeManager> bridge, WebKitWebView* view, Gtk::Widget& container);
  ~FileDropOverlayView();
  FileDropOverlayView(const FileDropOverlayView&) = delete;
  FileDropOverlayView& operator=(const FileDropOverlayView&) = delete;

  const std::shared_ptr<FileDropHandler>& handler() const noexcept { return handler_; }
  const Glib::RefPtr<Gtk::DropTarget>& dropTarget() const noexcept { return target_; }

 private:
  Gdk::DragAction entered(double x, double y);
  void left();
  bool dropped(const Glib::ValueBase& value, double x, double y);

  std::shared_ptr<FileDropHandler> handler_;
  Glib::RefPtr<Gtk::DropTarget> target_;
  // The target's signals name this object: GTK may hold the target past it (a drag under way as
  // the workspace goes), so they end with it.
  std::vector<sigc::connection> connections_;
  GWeakRef container_;
  // GTK ends a drop with a leave of its own; the drop already tells the page.
  bool dropping_ = false;
};

}  // namespace pelk
