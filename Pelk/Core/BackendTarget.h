#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace pelk {

// The backend the application talks to. The raw values are what the per-user defaults store
// holds under "backendTarget", so they never change.
enum class BackendTarget { production, staging, local };

// Every target, in the order the backend picker lists them.
inline constexpr std::array<BackendTarget, 3> allBackendTargets{BackendTarget::production, BackendTarget::staging,
                                                               BackendTarget::local};

std::string_view rawValue(BackendTarget target) noexcept;

// Exact, case-sensitive match of a raw value; anything else is no target.
std::optional<BackendTarget> backendTargetFromRaw(std::string_view raw) noexcept;

}  // namespace pelk
