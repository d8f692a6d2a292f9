#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Pelk/Workspace/OperatingSystemVersion.h"
#include "Platform/Core/Logger.h"

namespace pelk {

// The web view's user agent: a Safari-style text, so that the web application's calling
// components (Krisp's noise filter among them) take the view for a browser they support. The
// "Macintosh; Intel Mac OS X" words are part of the web application's contract and stand on
// every system; the numbers in them are the running system's.
//
// Thread-safety: pure functions, callable from any thread.
class WebViewUserAgent {
 public:
  // "M.m.p".
  static std::string osVersionString(const OperatingSystemVersion& version);
  // max(M + 3, 17) "." m.
  static std::string safariVersionString(const OperatingSystemVersion& version);
  // The whole Safari user agent for the version.
  static std::string buildUserAgent(const OperatingSystemVersion& version);
  // The view's own user agent with the Safari version token put in (replacing the first
  // "Version/N(.N)*", else before "Safari/", else appended) and "Safari/" guaranteed.
  static std::string normalizeUserAgent(std::string_view userAgent, const OperatingSystemVersion& version);

  // What reading the view's own user agent gave: an error's description, or the value (a text,
  // or nothing when the value was missing or not a text).
  struct Reading {
    std::optional<std::string> error;
    std::optional<std::string> text;
  };
  // The user agent to set after a reading, logging the outcome on `log` (an error line when the
  // built user agent stands in).
  static std::string configureKrispUserAgent(const Reading& reading, const OperatingSystemVersion& version,
                                             const core::Logger& log);
};

}  // namespace pelk
