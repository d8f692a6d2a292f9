/*
 * Checks a JSON update feed for a newer version and reports the outcome. checkForUpdates starts
 * one asynchronous GET on the main executor, parseFeed turns the body into a CheckResult by
 * comparing versions with compareVersions, and finish logs the result, allows the next check and
 * hands it to the presenter if one is set, or else to a message dialog. canCheckForUpdates_ is
 * false when there is no feed and while a check is running, so checks never overlap.
 */
#include "Platform/Desktop/Updater.h"

#include <gtkmm/messagedialog.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <chrono>
#include <exception>
#include <utility>
#include <vector>

#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Platform/Core/URLError.h"
#include "Platform/Core/URLSession.h"

namespace pelk::desktop {

namespace {

constexpr std::chrono::seconds feedTimeout{30};

// The numeric parts of "1.10.2-beta": 1, 10, 2. A part without leading digits counts as 0.
std::vector<long> versionParts(std::string_view version) {
  // An empty string still yields one part, 0.
  std::vector<long> parts;
  while (true) {
    const std::size_t dot = version.find('.');
    const std::string_view part = version.substr(0, dot);
    long value = 0;
    // from_chars reads only leading digits, so "2-beta" gives 2. On failure it leaves value
    // untouched, so the part stays 0.
    std::from_chars(part.data(), part.data() + part.size(), value);
    parts.push_back(value);
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  return parts;
}

}  // namespace

std::shared_ptr<Updater> Updater::create(std::optional<std::string> feedURL, std::string applicationName,
                                         std::string currentVersion) {
  // Built through shared_ptr because checkForUpdates needs weak_from_this, which only works for an
  // object a shared_ptr owns.
  return std::shared_ptr<Updater>(
      new Updater(std::move(feedURL), std::move(applicationName), std::move(currentVersion)));
}

// An empty feed URL counts as none, so the updater starts unable to check.
Updater::Updater(std::optional<std::string> feedURL, std::string applicationName, std::string currentVersion)
    : log_("com.pelk.desktop", "Updater"),
      feedURL_(feedURL && !feedURL->empty() ? std::move(feedURL) : std::nullopt),
      applicationName_(std::move(applicationName)),
      currentVersion_(std::move(currentVersion)),
      canCheckForUpdates_(feedURL_.has_value()) {}

Updater::~Updater() = default;

void Updater::setPresenter(Presenter presenter) { presenter_ = std::move(presenter); }

void Updater::checkForUpdates() {
  PELK_ASSERT_MAIN();
  // No feed, or a check is already running: the call does nothing, and nothing is reported.
  if (!canCheckForUpdates_.get()) return;
  canCheckForUpdates_ = false;
  log_.info("Checking for updates");
  core::spawn(core::mainExecutor(),
              [weak = weak_from_this(), url = *feedURL_, current = currentVersion_]() -> core::awaitable<void> {
                CheckResult result;
                try {
                  // Built apart from the co_await: g++ 12 rejects string literals inside its full-expression.
                  core::URLRequest request(url, "GET");
                  request.headers.add("Accept", "application/json");
                  request.timeout = feedTimeout;
                  const auto session = core::URLSession::shared();  // named: no shared_ptr temporary in a co_await
                  core::URLResponse response = co_await session->data(std::move(request));
                  // Any status outside 2xx is reported with its code. The body is not read.
                  if (response.statusCode < 200 || response.statusCode > 299) {
                    result.error = "The update feed answered with status " + std::to_string(response.statusCode) + ".";
                  } else if (auto parsed = parseFeed(response.body, current)) {
                    result = std::move(*parsed);
                  } else {
                    result.error = "The update feed could not be read.";
                  }
                } catch (const core::URLError& error) {
                  result.error = error.localizedDescription();
                } catch (const std::exception& error) {
                  result.error = error.what();
                }
                // If the Updater was destroyed during the request, the result is dropped and no
                // presenter or dialog runs.
                if (auto self = weak.lock()) self->finish(result);
              });
}

void Updater::finish(const CheckResult& result) {
  switch (result.kind) {
    case CheckResult::Kind::upToDate:
      log_.info("No update: %{public}s is current", currentVersion_);
      break;
    case CheckResult::Kind::updateAvailable:
      log_.info("Update available: %{public}s", result.latestVersion);
      break;
    case CheckResult::Kind::failed:
      log_.error("Update check failed: %{public}s", result.error);
      break;
  }
  // Re-enabled before presenting, so a presenter may start the next check at once.
  canCheckForUpdates_ = true;
  if (presenter_) {
    presenter_(result);
  } else {
    presentInDialog(result);
  }
}

void Updater::presentInDialog(const CheckResult& result) {
  std::string title;
  std::string detail;
  switch (result.kind) {
    case CheckResult::Kind::upToDate:
      title = "You're up to date";
      detail = applicationName_ + " " + currentVersion_ + " is the newest version available.";
      break;
    case CheckResult::Kind::updateAvailable:
      title = "A new version of " + applicationName_ + " is available";
      detail = applicationName_ + " " + result.latestVersion + " is available; you have " + currentVersion_ + ".";
      if (!result.downloadURL.empty()) detail += "\n\nGet it from " + result.downloadURL;
      break;
    case CheckResult::Kind::failed:
      title = "Couldn't check for updates";
      detail = result.error;
      break;
  }
  // Each result replaces any earlier dialog.
  dialog_ = std::make_unique<Gtk::MessageDialog>(title, false, Gtk::MessageType::INFO, Gtk::ButtonsType::OK);
  dialog_->set_secondary_text(detail);
  dialog_->set_hide_on_close(true);
  // The reply only hides the dialog. It stays owned by dialog_ until the next result replaces it
  // or the Updater goes away.
  dialog_->signal_response().connect([this](int) { dialog_->hide(); });
  dialog_->present();
}

int Updater::compareVersions(std::string_view a, std::string_view b) {
  std::vector<long> left = versionParts(a);
  std::vector<long> right = versionParts(b);
  // The shorter list is padded with zeros, so "1.2" equals "1.2.0". "1.10" against "1.9" compares
  // 10 with 9 and returns 1. Suffixes are dropped, so "2.0-beta" equals "2.0".
  const std::size_t count = std::max(left.size(), right.size());
  left.resize(count, 0);
  right.resize(count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    if (left[i] != right[i]) return left[i] < right[i] ? -1 : 1;
  }
  return 0;
}

std::optional<Updater::CheckResult> Updater::parseFeed(std::string_view body, std::string_view currentVersion) {
  // The last argument turns off exceptions. Malformed JSON gives a discarded value, which is not
  // an object, so it returns nullopt.
  const nlohmann::json feed = nlohmann::json::parse(body, nullptr, false);
  if (!feed.is_object()) return std::nullopt;
  const auto version = feed.find("version");
  if (version == feed.end() || !version->is_string() || version->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  CheckResult result;
  result.latestVersion = version->get<std::string>();
  // The url field is optional, and a value that is not a string is ignored.
  if (const auto url = feed.find("url"); url != feed.end() && url->is_string()) result.downloadURL = url->get<std::string>();
  // An update is reported only when the feed's version is strictly newer. An equal or older
  // version counts as up to date.
  result.kind = compareVersions(result.latestVersion, currentVersion) > 0 ? CheckResult::Kind::updateAvailable
                                                                          : CheckResult::Kind::upToDate;
  return result;
}

}  // namespace pelk::desktop
