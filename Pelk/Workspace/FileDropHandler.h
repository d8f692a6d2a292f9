#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Pelk/Workspace/DroppedFile.h"
#include "Pelk/Workspace/DroppedFileReader.h"
#include "Pelk/Workspace/FileDropPage.h"
#include "Pelk/Workspace/FileDropScripts.h"
#include "Platform/Core/Logger.h"
#include "Platform/Core/Task.h"

namespace pelk {

// What a file drop onto the page does, apart from the toolkit's drag and drop: it tells the page
// while a file drag hovers over it ("nativeDragStateChanged"), reads the dropped files, asks the
// page which of its folders lies under the drop point and hands the files over ("filesDropped").
// Both messages are evaluated in the page at once or not at all, never queued by the bridge.
//
// The files are read on the blocking pool, never on the main thread (a drop of large files would
// freeze the window); the messages keep their order: drag state false, then the files.
//
// Logs to subsystem "com.pelk.desktop", category "FileDropOverlay".
//
// Thread-safety: main actor only. Always made through std::make_shared: a drop in progress holds
// the handler weakly, and once it is gone nothing more reaches the page.
class FileDropHandler final : public std::enable_shared_from_this<FileDropHandler> {
 public:
  explicit FileDropHandler(std::shared_ptr<FileDropPage> page, std::uint64_t sizeLimit = DroppedFileReader::sizeLimit);
  FileDropHandler(const FileDropHandler&) = delete;
  FileDropHandler& operator=(const FileDropHandler&) = delete;

  // {"type": "nativeDragStateChanged", "payload": {"isDragging": isDragging}} to the page.
  void sendDragState(bool isDragging);

  // {"type": "filesDropped", "payload": ...} to the page (see FileDropScripts::filesDroppedPayload).
  void sendFilesDropped(const std::vector<DroppedFile>& files, long skippedTooLarge,
                        const std::optional<std::string>& targetDirectory);

  // The drop of `paths` at `point` on a view of `width` × `height`, to its end: the files read,
  // the drag state false, the folder under the point found, the files sent. Its value is whether
  // the drop was taken: false for no paths, or when nothing could be read and nothing was too
  // large ("No readable files in drop").
  static core::awaitable<bool> handleDrop(std::weak_ptr<FileDropHandler> handler,
                                          std::vector<std::filesystem::path> paths, FileDropScripts::Point point,
                                          double width, double height);

 private:
  core::Logger log_;
  const std::shared_ptr<FileDropPage> page_;
  const std::uint64_t sizeLimit_;
};

}  // namespace pelk
