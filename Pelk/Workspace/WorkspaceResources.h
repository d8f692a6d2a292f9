#pragma once

namespace pelk {

// Makes the workspace's resources (the brand mark) readable under "/com/pelk/desktop/". The
// library is static, so they are registered on first use rather than by a constructor the linker
// could drop. Idempotent; any thread.
void registerWorkspaceResources();

}  // namespace pelk
