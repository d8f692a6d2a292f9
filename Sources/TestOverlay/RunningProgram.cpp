/*
 * Opens the running program itself through the loader, looks symbols up through that handle, and
 * closes it on destruction; when the open fails, every lookup gives nullptr.
 */
#include "Sources/TestOverlay/RunningProgram.h"

#include <dlfcn.h>

namespace pelk::test_overlay {

RunningProgram::RunningProgram() : handle_(::dlopen(nullptr, RTLD_LAZY)) {}

RunningProgram::~RunningProgram() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

void* RunningProgram::symbol(const char* name) const {
  return handle_ == nullptr ? nullptr : ::dlsym(handle_, name);
}

void RunningProgram::discardLoaderError() { static_cast<void>(::dlerror()); }

}  // namespace pelk::test_overlay
