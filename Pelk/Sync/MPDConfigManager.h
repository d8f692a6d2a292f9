#pragma once

#include <nlohmann/json.hpp>

#include <memory>

namespace pelk {

// The sync daemon's configuration. Not yet connected: the sync-daemon subsystem fills these in;
// until then every operation does nothing.
//
// Thread-safety: main actor only.
class MPDConfigManager {
 public:
  static std::shared_ptr<MPDConfigManager> shared() {
    static auto instance = std::make_shared<MPDConfigManager>();
    return instance;
  }

  void loadConfig() {}
  void clearConfig() {}
  void syncAllProjects(const nlohmann::json& /*payload*/) {}
  void projectListChanged(const nlohmann::json& /*payload*/) {}
};

}  // namespace pelk
