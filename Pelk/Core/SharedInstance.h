#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

namespace pelk {

namespace detail {
// Writes "Fatal error: <problem>" to standard error and stops the process.
[[noreturn]] void sharedInstanceFailure(std::string_view typeName, std::string_view problem);
}  // namespace detail

// The slot behind a service's `shared()`: the composition root installs, once per process, the
// provider that gives the application's instance of T (made by the root, with its collaborators,
// at the first call), and `shared()` asks it. Services never ask for each other here: they are
// handed what they use when they are made; `shared()` is for the application's views and shell.
//
// Asking before anything was installed is a programming error, not a reason to make a second,
// unwired instance behind the application's back: the process stops with a message naming the
// type. So does a second install.
//
// Thread-safety: get and install may be called from any thread. The slot is never destroyed, so
// tasks that still run while the process exits may ask it.
template <class T>
class SharedInstance {
 public:
  using Provider = std::function<std::shared_ptr<T>()>;

  static void install(std::string_view typeName, Provider provider) {
    Slot& slot = SharedInstance::slot();
    std::lock_guard lock(slot.mutex);
    if (slot.provider) detail::sharedInstanceFailure(typeName, "its shared instance was installed twice");
    slot.provider = std::move(provider);
  }

  static std::shared_ptr<T> get(std::string_view typeName) {
    Provider provider;
    {
      Slot& slot = SharedInstance::slot();
      std::lock_guard lock(slot.mutex);
      provider = slot.provider;
    }
    // Asked outside the lock: making the instance may ask for other shared instances.
    if (!provider) detail::sharedInstanceFailure(typeName, "shared() was called before the application installed it");
    return provider();
  }

 private:
  struct Slot {
    std::mutex mutex;
    Provider provider;
  };

  static Slot& slot() {
    static Slot* const instance = new Slot();  // never destroyed: asked until the process ends
    return *instance;
  }
};

}  // namespace pelk
