/*
 * Carries a file drop from the dropped paths to the page's messages. handleDrop is a coroutine
 * that holds the handler only weakly. It reads the files on the blocking pool, turns the drag
 * state off, asks the page through askForFolder which folder lies under the clamped point, and
 * then sends "filesDropped". No strong reference survives an await: the weak pointer is locked
 * again after each one, so a handler destroyed mid-drop only stops later messages, while logging
 * goes on through a copied logger.
 */
#include "Pelk/Workspace/FileDropHandler.h"

#include <utility>
#include <variant>

#include "Pelk/Workspace/BridgeManager.h"
#include "Pelk/Workspace/DroppedFileReader.h"
#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/TaskContinuation.h"

namespace pelk {

FileDropHandler::FileDropHandler(std::shared_ptr<FileDropPage> page, std::uint64_t sizeLimit)
    : log_("com.pelk.desktop", "FileDropOverlay"), page_(std::move(page)), sizeLimit_(sizeLimit) {}

void FileDropHandler::sendDragState(bool isDragging) {
  // The script is built before the page is checked, so a payload that fails to serialize sends
  // nothing and, unlike sendFilesDropped, logs nothing.
  const auto script = BridgeManager::script("nativeDragStateChanged", FileDropScripts::dragStatePayload(isDragging));
  if (!script || !page_->isPresent()) return;
  page_->deliver(*script);
}

void FileDropHandler::sendFilesDropped(const std::vector<DroppedFile>& files, long skippedTooLarge,
                                       const std::optional<std::string>& targetDirectory) {
  const auto script =
      BridgeManager::script("filesDropped", FileDropScripts::filesDroppedPayload(files, skippedTooLarge, targetDirectory));
  if (!script) {
    log_.error("Failed to serialize filesDropped message");
    return;
  }
  if (page_->isPresent()) page_->deliver(*script);
}

namespace {

// The hit-test's answer, awaited. WebKit answers every evaluation exactly once.
core::awaitable<FileDropPage::HitTestResult> askForFolder(std::shared_ptr<FileDropPage> page, std::string script) {
  auto start = [page = std::move(page), script = std::move(script)](
                   core::TaskContinuation<FileDropPage::HitTestResult> continuation) {
    // The completion is a std::function, which needs a copyable callable, so the continuation goes
    // in through a shared_ptr rather than by move.
    auto shared = std::make_shared<core::TaskContinuation<FileDropPage::HitTestResult>>(std::move(continuation));
    page->evaluateHitTest(script, [shared](FileDropPage::HitTestResult result) {
      if (*shared) shared->resume(std::move(result));
    });
  };
  co_return co_await core::withContinuation<FileDropPage::HitTestResult>(std::move(start));
}

}  // namespace

core::awaitable<bool> FileDropHandler::handleDrop(std::weak_ptr<FileDropHandler> handler,
                                                  std::vector<std::filesystem::path> paths, FileDropScripts::Point point,
                                                  double width, double height) {
  if (paths.empty()) co_return false;
  std::shared_ptr<FileDropHandler> self = handler.lock();
  if (!self) co_return false;
  // The logger and limit are copied out so the rest of the drop can log and read without the
  // handler, and self is released before the first await so the drop does not keep the handler
  // alive.
  const core::Logger log = self->log_;
  const std::uint64_t limit = self->sizeLimit_;
  self.reset();

  auto reading = [paths = std::move(paths), log, limit]() -> core::awaitable<DroppedFileReader::Collection> {
    co_return DroppedFileReader::read(paths, log, limit);
  };
  const auto pool = core::blockingExecutor();
  // The reading lambda owns the paths, so the pool task needs nothing from this coroutine's frame
  // while it runs.
  auto readingTask = core::runOn(pool, std::move(reading));
  const DroppedFileReader::Collection collection = co_await std::move(readingTask);

  self = handler.lock();
  // Drag state false goes out before the files and even when nothing was read, so the page leaves
  // its dragging state however the drop ends, as long as the handler still exists.
  if (self) self->sendDragState(false);
  // A drop whose files were all too large still goes on, so the page learns the skipped count; a
  // drop whose files were all unreadable ends here with false.
  if (collection.files.empty() && collection.skippedTooLarge == 0) {
    log.info("No readable files in drop");
    co_return false;
  }

  // Example: a drop at (-3, 900) on an 800 × 600 view asks about (0, 600), since min(800, max(0,
  // -3)) is 0 and min(600, max(0, 900)) is 600.
  const FileDropScripts::Point pagePoint = FileDropScripts::clampedPoint(point, width, height);
  std::optional<std::string> folder;
  if (self && self->page_->isPresent()) {
    auto page = self->page_;
    std::string script = FileDropScripts::hitTestScript(pagePoint);
    // The page answers on a later turn; nothing holds the handler meanwhile.
    self.reset();
    auto asking = askForFolder(std::move(page), std::move(script));
    const FileDropPage::HitTestResult answer = co_await std::move(asking);
    if (const auto* failure = std::get_if<FileDropPage::EvaluationError>(&answer)) {
      log.error("Failed to resolve drop target directory: %s", failure->description);
    } else if (const auto& value = std::get<std::optional<std::string>>(answer); value && !value->empty()) {
      folder = *value;
    }
    // The handler may be gone by the time the page answers; then the files are not sent, yet the
    // drop is still logged and returns true.
    self = handler.lock();
  }

  if (self) self->sendFilesDropped(collection.files, collection.skippedTooLarge, folder);
  const long count = static_cast<long>(collection.files.size());
  if (folder) {
    log.info("Dropped %ld file(s) to web app folder %s (%ld skipped for size)", count, *folder,
             collection.skippedTooLarge);
  } else {
    log.info("Dropped %ld file(s) to web app root (%ld skipped for size)", count, collection.skippedTooLarge);
  }
  co_return true;
}

}  // namespace pelk
