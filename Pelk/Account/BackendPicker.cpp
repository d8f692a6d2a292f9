/*
 * Turns the backend targets into picker items, captions and a stored choice. items() builds its
 * list once, in the order of allBackendTargets, and itemIndex and selectedIndex search it by raw
 * value. The instance methods read the settings store on every call, so a value stored elsewhere
 * shows at once; choose() writes the value and only then posts the change notification.
 */
#include "Pelk/Account/BackendPicker.h"

#include "Pelk/Core/AppConfiguration.h"
#include "Pelk/Core/AppNotificationName.h"
#include "Pelk/Core/BackendTarget.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/SettingsStore.h"

namespace pelk {

namespace {

std::string label(BackendTarget target) {
  switch (target) {
    case BackendTarget::production:
      return "Production";
    case BackendTarget::staging:
      return "Staging";
    case BackendTarget::local:
      return std::string("Local (") + AppConfiguration::loopbackHost + ")";
  }
  // Reached only for a value outside the enum's cases, which gets an empty label.
  return {};
}

}  // namespace

BackendPicker::BackendPicker(std::shared_ptr<core::SettingsStore> settings, core::NotificationCenter& notifications)
    : settings_(std::move(settings)), notifications_(notifications) {}

const std::vector<BackendPicker::Item>& BackendPicker::items() {
  // Built on the first call and kept for the process; a function-local static is initialised once,
  // even with concurrent callers.
  static const std::vector<Item> all = [] {
    std::vector<Item> list;
    for (BackendTarget target : allBackendTargets) list.push_back({label(target), std::string(rawValue(target))});
    return list;
  }();
  return all;
}

std::optional<std::size_t> BackendPicker::itemIndex(std::string_view raw) {
  const auto& all = items();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].rawValue == raw) return i;
  }
  return std::nullopt;
}

std::string BackendPicker::caption(std::string_view raw, std::optional<std::int64_t> devServerPort) {
  // An unknown or empty raw value falls back to production: for example, "qa" gets the production
  // caption.
  switch (backendTargetFromRaw(raw).value_or(BackendTarget::production)) {
    case BackendTarget::production:
      return std::string("Uses ") + AppConfiguration::productionWebURL;
    case BackendTarget::staging:
      return std::string("Uses ") + AppConfiguration::developmentWebURL;
    case BackendTarget::local: {
      const std::int64_t port = devServerPort && *devServerPort > 0 ? *devServerPort
                                                                    : AppConfiguration::defaultDevServerPort;
      return std::string("Uses http://") + AppConfiguration::loopbackHost + ":" + std::to_string(port);
    }
  }
  return {};
}

std::string BackendPicker::storedRawValue() const {
  return settings_->get<std::string>(backendTargetKey).value_or(defaultRawValue);
}

std::string BackendPicker::caption() const {
  return caption(storedRawValue(), settings_->get<std::int64_t>(devServerPortKey));
}

bool BackendPicker::choose(std::string_view raw) {
  // The comparison includes the fallback, so choosing "production" when nothing is stored stores
  // and posts nothing.
  if (storedRawValue() == raw) return false;
  settings_->set(backendTargetKey, raw);
  notifications_.post(AppNotificationName::backendConfigurationChanged);
  return true;
}

}  // namespace pelk
