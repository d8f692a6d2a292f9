#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelk {

namespace core {
class NotificationCenter;
class SettingsStore;
}  // namespace core

// The welcome screen's hidden backend picker, without its widgets: its items, the caption under
// it, and the one thing a choice does. Choosing a backend stores its raw value under
// "backendTarget" and, when that changed the stored value, posts "backendConfigurationChanged"
// once, after the value is stored. Everything else a change of backend needs is the business of
// that notification's observers.
//
// Thread-safety: main thread only (the notification's observers expect the main thread).
class BackendPicker {
 public:
  static constexpr const char* backendTargetKey = "backendTarget";
  static constexpr const char* devServerPortKey = "devServerPort";
  static constexpr const char* defaultRawValue = "production";

  struct Item {
    std::string label;
    std::string rawValue;
  };

  BackendPicker(std::shared_ptr<core::SettingsStore> settings, core::NotificationCenter& notifications);

  // One per backend, in the order they are declared.
  static const std::vector<Item>& items();
  // The item with that raw value; none for text that names no backend (empty text included).
  static std::optional<std::size_t> itemIndex(std::string_view rawValue);
  // "Uses " and the backend's web origin; the local one with `devServerPort` when above 0, else
  // 3000. Text that names no backend gets the production caption.
  static std::string caption(std::string_view rawValue, std::optional<std::int64_t> devServerPort);

  // The stored raw value, "production" when none is stored.
  std::string storedRawValue() const;
  std::optional<std::size_t> selectedIndex() const { return itemIndex(storedRawValue()); }
  std::string caption() const;

  // Stores `rawValue` and posts the notification when it differs from the stored one; false
  // (nothing stored, nothing posted) when it does not.
  bool choose(std::string_view rawValue);

 private:
  const std::shared_ptr<core::SettingsStore> settings_;
  core::NotificationCenter& notifications_;
};

}  // namespace pelk
