/*
 * Builds and adjusts the web view's user-agent text from the operating system version.
 * buildUserAgent composes a whole text from fixed words and the version numbers.
 * normalizeUserAgent keeps the view's own text and only swaps in or adds the version token and the
 * trailing safariToken. configureKrispUserAgent chooses between the two after an attempt to read
 * the view's own text, and logs which one it chose.
 */
#include "Pelk/Workspace/WebViewUserAgent.h"

#include <algorithm>
#include <regex>

namespace pelk {

namespace {

constexpr std::string_view safariToken = "Safari/605.1.15";

}  // namespace

std::string WebViewUserAgent::osVersionString(const OperatingSystemVersion& version) {
  return std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch);
}

std::string WebViewUserAgent::safariVersionString(const OperatingSystemVersion& version) {
  // The major version is raised by 3 with a floor of 17, and the minor version is kept: 14.2 gives
  // "17.2", 15.1 gives "18.1", and 11.6 gives 14, which is below the floor, so "17.6".
  return std::to_string(std::max(version.major + 3, 17)) + "." + std::to_string(version.minor);
}

std::string WebViewUserAgent::buildUserAgent(const OperatingSystemVersion& version) {
  return "Mozilla/5.0 (Macintosh; Intel Mac OS X " + std::to_string(version.major) + "_" +
         std::to_string(version.minor) + "_" + std::to_string(version.patch) +
         ") AppleWebKit/605.1.15 (KHTML, like Gecko) Version/" + safariVersionString(version) + " " +
         std::string(safariToken);
}

std::string WebViewUserAgent::normalizeUserAgent(std::string_view userAgent, const OperatingSystemVersion& version) {
  // The pattern is built once and matches "Version/" followed by dot-separated digit runs. For
  // version 14.2, "... Version/16.4 Safari/605.1.15" becomes "... Version/17.2 Safari/605.1.15",
  // and only the first match is replaced.
  static const std::regex versionPattern(R"(Version/\d+(\.\d+)*)");
  const std::string token = "Version/" + safariVersionString(version);
  std::string result(userAgent);
  std::smatch match;
  if (std::regex_search(result, match, versionPattern)) {
    result.replace(static_cast<std::size_t>(match.position(0)), static_cast<std::size_t>(match.length(0)), token);
  } else if (const auto safari = result.find("Safari/"); safari != std::string::npos) {
    result.insert(safari, token + " ");
  } else {
    result += " " + token + " " + std::string(safariToken);
  }
  // This is only reached with no "Safari/" when the replace branch ran, because the other two
  // branches already leave one in the text.
  if (result.find("Safari/") == std::string::npos) result += " " + std::string(safariToken);
  return result;
}

std::string WebViewUserAgent::configureKrispUserAgent(const Reading& reading, const OperatingSystemVersion& version,
                                                      const core::Logger& log) {
  if (reading.error) {
    log.error("Failed to read WKWebView user agent for Krisp support: %s", *reading.error);
    return buildUserAgent(version);
  }
  if (!reading.text) {
    log.error("WKWebView returned an invalid user agent while configuring Krisp support");
    return buildUserAgent(version);
  }
  log.info("Configured WKWebView user agent for Krisp support");
  return normalizeUserAgent(*reading.text, version);
}

}  // namespace pelk
