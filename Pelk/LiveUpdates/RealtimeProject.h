#pragma once

#include <string>

#include "Pelk/Core/BackendTarget.h"

namespace pelk {

// One database project the live updates may talk to: its base URL (no trailing slash) and the
// anonymous-role key that goes in the "apikey" header.
struct RealtimeProject {
  std::string url;
  std::string anonKey;
};

// The two projects of the deployment. Production has its own; staging and the local server share
// the development project (the local server has no realtime service of its own).
//
// A plain value: safe to copy between threads.
struct RealtimeProjects {
  RealtimeProject production;
  RealtimeProject development;

  // The deployment's two projects: the database URLs and anonymous keys of AppConfiguration.
  static RealtimeProjects deployment();

  const RealtimeProject& forTarget(BackendTarget target) const noexcept {
    return target == BackendTarget::production ? production : development;
  }
};

}  // namespace pelk
