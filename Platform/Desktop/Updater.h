#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Core/Logger.h"
#include "Platform/Core/Published.h"

namespace Gtk {
class MessageDialog;
}

namespace pelk::desktop {

// A small update check standing in for an update framework: with a feed address it fetches the
// feed, a JSON object {"version": "1.2.0", "url": "https://..."} ("url", where to get it, is
// optional), and tells the user whether a newer version than the running one exists. It never
// downloads or installs anything. Without a feed address no check can start.
//
// `canCheckForUpdates` is true while a user-initiated check may start: with a feed, and not
// while a check is running. The fetch goes through the shared URL session with a 30-second
// time-out.
//
// Thread-safety: main thread only. Owned by a shared_ptr (a running check holds it weakly; a
// check still running when the updater goes away ends without telling anyone).
class Updater : public std::enable_shared_from_this<Updater> {
 public:
  struct CheckResult {
    enum class Kind { upToDate, updateAvailable, failed };
    Kind kind = Kind::failed;
    std::string latestVersion;  // from the feed (empty when it failed)
    std::string downloadURL;    // from the feed, may be empty
    std::string error;          // why the check failed
  };
  // Shows a check's result to the user; the default opens a message dialog.
  using Presenter = std::function<void(const CheckResult&)>;

  // A feed address that is absent or empty disables checking. `applicationName` and
  // `currentVersion` are what the messages name and what the feed's version is compared with.
  static std::shared_ptr<Updater> create(std::optional<std::string> feedURL, std::string applicationName,
                                         std::string currentVersion);
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  core::Published<bool>& canCheckForUpdates() noexcept { return canCheckForUpdates_; }
  const std::optional<std::string>& feedURL() const noexcept { return feedURL_; }

  // Starts a user-initiated check; does nothing while canCheckForUpdates is false.
  void checkForUpdates();

  void setPresenter(Presenter presenter);

  // Orders dotted version strings numerically ("1.10" after "1.9", "1.2" equal to "1.2.0"); a
  // part's trailing text ("0-beta") is ignored. Negative, zero or positive like strcmp.
  static int compareVersions(std::string_view a, std::string_view b);

  // Reads a feed document; nothing when it is not a JSON object with a non-empty "version" text.
  static std::optional<CheckResult> parseFeed(std::string_view body, std::string_view currentVersion);

 private:
  Updater(std::optional<std::string> feedURL, std::string applicationName, std::string currentVersion);
  void finish(const CheckResult& result);
  void presentInDialog(const CheckResult& result);

  const core::Logger log_;
  const std::optional<std::string> feedURL_;
  const std::string applicationName_;
  const std::string currentVersion_;
  core::Published<bool> canCheckForUpdates_{false};
  Presenter presenter_;
  std::unique_ptr<Gtk::MessageDialog> dialog_;
};

}  // namespace pelk::desktop
