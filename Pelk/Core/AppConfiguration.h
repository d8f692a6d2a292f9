#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Pelk/Core/BackendTarget.h"

namespace pelk {

namespace core {
class SettingsStore;
}

// Turns the persisted backend choice into the addresses every other part uses. Nothing is
// cached: every question reads the per-user defaults store it was made with again, so a change of
// target made by the backend picker is seen by the next caller.
//
// URLs are absolute strings without a trailing slash.
//
// Thread-safety: every member may be called from any thread; the instance holds only its three
// constant keys and the store, which may be read from any thread.
class AppConfiguration {
 public:
  // Deployment origins (scheme and host, no path).
  static constexpr const char* productionWebURL = "https://app.pelk.dev";
  static constexpr const char* developmentWebURL = "https://dev.pelk.dev";
  static constexpr const char* productionDatabaseURL = "https://prod.db.pelk.dev";
  static constexpr const char* developmentDatabaseURL = "https://dev.db.pelk.dev";
  // The anonymous-role API keys of those two projects, as the build was configured with them.
  static std::string productionAnonKey();
  static std::string developmentAnonKey();

  // The local development server listens here.
  static constexpr const char* loopbackHost = "127.0.0.1";
  static constexpr std::int64_t defaultDevServerPort = 3000;

  // The application's instance, as the composition root installed it (see SharedInstance); the
  // root makes it at its first use, which writes the "App config" log line.
  static std::shared_ptr<AppConfiguration> shared();

  // Writes the "App config" line. `settings` is the store every question reads.
  explicit AppConfiguration(std::shared_ptr<core::SettingsStore> settings);

  const std::string backendTargetKey = "backendTarget";
  const std::string legacyUseDevelopmentServerKey = "useDevelopmentServer";
  const std::string devServerPortKey = "devServerPort";

  BackendTarget backendTarget() const;
  std::string webAppURL() const;
  std::string apiBaseURL() const;
  // "production", "staging", or "127.0.0.1:<port>" for the local server; for log lines.
  std::string targetDescription() const;

  // The version and build number this program was built with ("dev" for an unnumbered build).
  static std::string appVersion();
  static std::string buildNumber();

  // How the configured values become the reported ones: empty version text gives "0.1.0"; an
  // empty build number counts as "0", and "0" is reported as "dev".
  static std::string normalizedAppVersion(std::string_view configured);
  static std::string normalizedBuildNumber(std::string_view configured);

 private:
  std::int64_t devServerPort() const;
  std::string localAuthority() const;  // "127.0.0.1:<port>"

  const std::shared_ptr<core::SettingsStore> settings_;
};

}  // namespace pelk
