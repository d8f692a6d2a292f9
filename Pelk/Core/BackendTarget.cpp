/*
 * Converts backend targets to the raw text the defaults store keeps and back; decoding tries each
 * target in turn for an exact match.
 */
#include "Pelk/Core/BackendTarget.h"

namespace pelk {

std::string_view rawValue(BackendTarget target) noexcept {
  switch (target) {
    case BackendTarget::production:
      return "production";
    case BackendTarget::staging:
      return "staging";
    case BackendTarget::local:
      return "local";
  }
  // A value outside the three enumerators falls back to production.
  return "production";
}

std::optional<BackendTarget> backendTargetFromRaw(std::string_view raw) noexcept {
  for (BackendTarget target : allBackendTargets) {
    if (rawValue(target) == raw) return target;
  }
  return std::nullopt;
}

}  // namespace pelk
