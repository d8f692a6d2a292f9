/*
 * Puts a capture-phase drop target for file lists on the web view's container and turns its enter,
 * leave and drop signals into FileDropHandler calls. A drop collects the local paths and starts
 * handleDrop detached on the main executor, giving it only a weak handler.
 */
#include "Pelk/Workspace/FileDropOverlayView.h"

#include <gdk/gdk.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "Pelk/Workspace/BridgeManager.h"
#include "Pelk/Workspace/WebKitFileDropPage.h"
#include "Platform/Core/GLibOwners.h"
#include "Platform/Core/MainExecutor.h"

namespace pelk {

FileDropOverlayView::FileDropOverlayView(std::shared_ptr<BridgeManager> bridge, WebKitWebView* view,
                                         Gtk::Widget& container)
    : handler_(std::make_shared<FileDropHandler>(std::make_shared<WebKitFileDropPage>(std::move(bridge), view))),
      target_(Gtk::DropTarget::create(GDK_TYPE_FILE_LIST, Gdk::DragAction::COPY)) {
  // The container is held through a weak reference, so the destructor removes the controller only
  // if the container still exists.
  g_weak_ref_init(&container_, container.gobj());
  target_->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  // Passing false runs these handlers before the signal's default handler rather than after it.
  connections_.push_back(target_->signal_enter().connect(sigc::mem_fun(*this, &FileDropOverlayView::entered), false));
  connections_.push_back(target_->signal_leave().connect(sigc::mem_fun(*this, &FileDropOverlayView::left)));
  connections_.push_back(target_->signal_drop().connect(sigc::mem_fun(*this, &FileDropOverlayView::dropped), false));
  container.add_controller(target_);
}

FileDropOverlayView::~FileDropOverlayView() {
  if (auto* container = static_cast<GtkWidget*>(g_weak_ref_get(&container_))) {
    gtk_widget_remove_controller(container, GTK_EVENT_CONTROLLER(target_->gobj()));
    g_object_unref(container);
  }
  g_weak_ref_clear(&container_);
  for (auto& connection : connections_) connection.disconnect();
}

Gdk::DragAction FileDropOverlayView::entered(double, double) {
  // A new drag clears any flag left by an earlier drop whose leave never came.
  dropping_ = false;
  handler_->sendDragState(true);
  return Gdk::DragAction::COPY;
}

void FileDropOverlayView::left() {
  // Example: after a drop sets dropping_, GTK's closing leave finds it true, resets it and sends
  // nothing, because the drop's own flow sends drag state false.
  if (std::exchange(dropping_, false)) return;
  handler_->sendDragState(false);
}

bool FileDropOverlayView::dropped(const Glib::ValueBase& value, double x, double y) {
  if (!G_VALUE_HOLDS(value.gobj(), GDK_TYPE_FILE_LIST)) return false;
  std::vector<std::filesystem::path> paths;
  const auto* files = static_cast<const GSList*>(g_value_get_boxed(value.gobj()));
  for (const GSList* link = files; link; link = link->next) {
    // A file with no local path (a remote location) is not there to read.
    const core::GChars path(g_file_get_path(G_FILE(link->data)));
    if (path) paths.emplace_back(path.get());
  }
  // Returning false refuses a drop that holds only remote files; dropping_ stays false, so the
  // leave that follows still sends drag state false.
  if (paths.empty()) return false;
  dropping_ = true;
  // Without a widget the size stays 0 × 0, which clamps any drop point to (0, 0).
  double width = 0, height = 0;
  if (const auto widget = target_->get_widget()) {
    width = widget->get_width();
    height = widget->get_height();
  }
  // Taken as soon as it carries files: what they hold is known only once they are read, off the
  // main thread, and the page hears the outcome either way.
  core::spawnDetached(core::mainExecutor(), [handler = std::weak_ptr<FileDropHandler>(handler_),
                                             paths = std::move(paths), point = FileDropScripts::Point{x, y}, width,
                                             height]() mutable {
    return FileDropHandler::handleDrop(std::move(handler), std::move(paths), point, width, height);
  });
  return true;
}

}  // namespace pelk
