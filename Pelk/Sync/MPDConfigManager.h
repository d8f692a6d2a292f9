#pragma once

#include <nlohmann/json.hpp>

#include <memory>

#include "Pelk/Core/SharedInstance.h"

namespace pelk {

// The sync daemon's configuration. Not yet connected: the sync-daemon subsystem fills these in;
// until then every operation does nothing.
//
// Thread-safety: main actor only.
class MPDConfigManager {
 public:
  // The application's instance, as the composition root installed it (see SharedInstance).
  static std::shared_ptr<MPDConfigManager> shared() {
    return SharedInstance<MPDConfigManager>::get("MPDConfigManager");
  }

  void loadConfig() {}
  void clearConfig() {}
  void syncAllProjects(const nlohmann::json& /*payload*/) {}
  void projectListChanged(const nlohmann::json& /*payload*/) {}
};

}  // namespace pelk
