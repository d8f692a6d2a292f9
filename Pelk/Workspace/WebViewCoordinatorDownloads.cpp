// Where downloads are saved and how their end is reported.
#include <system_error>
#include <utility>

#include "Pelk/Workspace/BridgeManager.h"
#include "Pelk/Workspace/DownloadDestination.h"
#include "Pelk/Workspace/DownloadFilename.h"
#include "Pelk/Workspace/WebViewCoordinator.h"
#include "Platform/Core/Paths.h"

namespace pelk {

// Picks the folder, turns the suggested name into a safe one, claims a free file there and records
// it under the download's id; the path returned is where the download is written.
std::optional<std::filesystem::path> WebViewCoordinator::downloadDestination(DownloadID download,
                                                                             const std::string& suggestedFilename) {
  // The collaborator is asked at each download, so a folder changed meanwhile is used for the next
  // one; without a collaborator the platform's downloads folder is used.
  std::filesystem::path directory =
      collaborators_.downloadsDirectory ? collaborators_.downloadsDirectory() : core::Paths::downloads();
  std::error_code error;
  // An empty folder, or one that is neither a directory nor can be created, falls back to the home
  // folder; passing `error` keeps both filesystem calls from throwing.
  if (directory.empty() || (!std::filesystem::is_directory(directory, error) &&
                            !std::filesystem::create_directories(directory, error))) {
    directory = core::Paths::home();
  }
  const std::string name = DownloadFilename::sanitize(suggestedFilename);
  // A file claimed on disk is taken for every other program; the destinations of our own
  // downloads in flight are taken as well, even should their files be gone meanwhile.
  auto destination = DownloadDestination::claim(directory, name, [&](const std::filesystem::path& candidate) {
    // Paths are compared as written, with path's own equality, not after resolving them.
    for (const auto& [id, path] : activeDownloads_) {
      if (path == candidate) return true;
    }
    return false;
  });
  if (!destination) {
    log_.error("No destination for download %{public}s in %{public}s", name, directory.string());
    return std::nullopt;
  }
  // Recorded only once a file is claimed, so a download that gets no destination never enters the
  // map.
  activeDownloads_[download] = *destination;
  log_.info("Saving download to %{public}s", destination->string());
  return destination;
}

void WebViewCoordinator::downloadFinished(DownloadID download) {
  // WebKit reports "finished" after "failed" too; that failure has been reported already.
  if (failedDownloads_.erase(download) > 0) return;
  // Moved out and erased, so the map keeps only downloads still under way; an id it does not know
  // leaves `destination` empty.
  std::optional<std::filesystem::path> destination;
  if (const auto found = activeDownloads_.find(download); found != activeDownloads_.end()) {
    destination = std::move(found->second);
    activeDownloads_.erase(found);
  }
  log_.info("Download finished: %{public}s", destination ? destination->string() : std::string("unknown"));
  if (destination) {
    const std::string name = destination->filename().string();
    // The identifier is built from the file's name: for example, report.pdf gives
    // "download-report.pdf".
    collaborators_.bridgeManager->showNotification("download-" + name, "Download complete", name);
  } else {
    collaborators_.bridgeManager->showNotification(std::nullopt, "Download complete", "Saved to Downloads");
  }
}

void WebViewCoordinator::downloadFailed(DownloadID download, const std::string& description) {
  // Recorded first, so the "finished" that WebKit reports after this is swallowed by
  // downloadFinished.
  failedDownloads_.insert(download);
  std::optional<std::filesystem::path> destination;
  if (const auto found = activeDownloads_.find(download); found != activeDownloads_.end()) {
    destination = std::move(found->second);
    activeDownloads_.erase(found);
  }
  log_.error("Download failed for %{public}s: %s", destination ? destination->string() : std::string("unknown"),
             description);
  // Gives up the file claimed in downloadDestination.
  if (destination) DownloadDestination::release(*destination);
  std::optional<std::string> identifier;
  if (destination) identifier = "download-failed-" + destination->filename().string();
  // With no known destination, `identifier` stays empty and the notification goes without one.
  collaborators_.bridgeManager->showNotification(std::move(identifier), "Download failed", description);
}

}  // namespace pelk
