/*
 * Resolves the backend target, the web and API addresses, and the build identity from stored
 * settings and build-time macros. Each address read goes back to the settings store through
 * backendTarget, and webAppURL, apiBaseURL and targetDescription all derive from it. The local
 * target combines the loopback host with devServerPort. The constructor logs the resolved target
 * and address once.
 */
#include "Pelk/Core/AppConfiguration.h"

#include <atomic>
#include <limits>
#include <utility>

#include "Pelk/Core/SharedInstance.h"
#include "Platform/Core/SettingsStore.h"

#ifndef PELK_APP_VERSION
#define PELK_APP_VERSION ""
#endif
#ifndef PELK_BUILD_NUMBER
#define PELK_BUILD_NUMBER "0"
#endif
#ifndef PELK_PRODUCTION_ANON_KEY
#define PELK_PRODUCTION_ANON_KEY ""
#endif
#ifndef PELK_DEVELOPMENT_ANON_KEY
#define PELK_DEVELOPMENT_ANON_KEY ""
#endif

namespace pelk {

namespace {

const core::Logger& configLog() {
  static const core::Logger log("com.pelk.desktop", "AppConfig");
  return log;
}

// The last out-of-range port reported, so that a bad setting is logged once rather than at
// every one of the many reads of the URLs.
std::atomic<std::int64_t> lastReportedBadPort{0};

}  // namespace

std::shared_ptr<AppConfiguration> AppConfiguration::shared() {
  return SharedInstance<AppConfiguration>::get("AppConfiguration");
}

AppConfiguration::AppConfiguration(std::shared_ptr<core::SettingsStore> settings) : settings_(std::move(settings)) {
  configLog().info("App config: target=%s, url=%s", targetDescription(), webAppURL());
}

BackendTarget AppConfiguration::backendTarget() const {
  // A stored value that backendTargetFromRaw does not recognise counts as absent, so the legacy
  // flag decides; with neither set, the target is production.
  if (const auto stored = settings_->get<std::string>(backendTargetKey)) {
    if (const auto target = backendTargetFromRaw(*stored)) return *target;
  }
  const bool legacyLocal = settings_->get<bool>(legacyUseDevelopmentServerKey).value_or(false);
  return legacyLocal ? BackendTarget::local : BackendTarget::production;
}

std::int64_t AppConfiguration::devServerPort() const {
  const std::int64_t stored = settings_->get<std::int64_t>(devServerPortKey).value_or(0);
  // Unset, zero and negative ports all fall back to defaultDevServerPort.
  if (stored <= 0) return defaultDevServerPort;
  if (stored > std::numeric_limits<std::uint16_t>::max()) {
    // No such port exists: an address built with it could never be reached, and some URL
    // parsers refuse it outright. Fall back as for an unset port, and say so once.
    if (lastReportedBadPort.exchange(stored) != stored) {
      configLog().error("Stored devServerPort %ld is above 65535, using 3000", static_cast<long>(stored));
    }
    return defaultDevServerPort;
  }
  return stored;
}

std::string AppConfiguration::webAppURL() const {
  switch (backendTarget()) {
    case BackendTarget::production:
      return productionWebURL;
    case BackendTarget::staging:
      return developmentWebURL;
    case BackendTarget::local:
      break;
  }
  return "http://" + localAuthority();
}

std::string AppConfiguration::apiBaseURL() const {
  // The API sits under the web address, so it follows the target and, for local, the port.
  return webAppURL() + "/api";
}

std::string AppConfiguration::targetDescription() const {
  const BackendTarget target = backendTarget();
  // Non-local targets are described by their raw name; local by host and port.
  if (target != BackendTarget::local) return std::string(rawValue(target));
  return localAuthority();
}

std::string AppConfiguration::localAuthority() const {
  return std::string(loopbackHost) + ":" + std::to_string(devServerPort());
}

std::string AppConfiguration::productionAnonKey() {
  return PELK_PRODUCTION_ANON_KEY;
}

std::string AppConfiguration::developmentAnonKey() {
  return PELK_DEVELOPMENT_ANON_KEY;
}

std::string AppConfiguration::appVersion() {
  return normalizedAppVersion(PELK_APP_VERSION);
}

std::string AppConfiguration::buildNumber() {
  return normalizedBuildNumber(PELK_BUILD_NUMBER);
}

std::string AppConfiguration::normalizedAppVersion(std::string_view configured) {
  return configured.empty() ? "0.1.0" : std::string(configured);
}

std::string AppConfiguration::normalizedBuildNumber(std::string_view configured) {
  // An empty value and the macro's default "0" both yield "dev"; "42" stays "42".
  if (configured.empty() || configured == "0") return "dev";
  return std::string(configured);
}

}  // namespace pelk
