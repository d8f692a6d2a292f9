#include "Sources/Helpers/SharedClock.h"

#include <mutex>

#include "Platform/Core/Clock.h"

namespace pelk::helpers {

namespace {
// Placeholder until the shared clock lands.
class RuntimeClock final : public _Clock {
 public:
  core::awaitable<void> sleep(double seconds) override { co_await core::sleep(core::seconds(seconds)); }
};
std::mutex mutex;
std::shared_ptr<_Clock>& slot() {
  static auto* clock = new std::shared_ptr<_Clock>(std::make_shared<RuntimeClock>());
  return *clock;
}
}  // namespace

std::shared_ptr<_Clock> _clock() {
  std::lock_guard lock(mutex);
  return slot();
}

void setClock(std::shared_ptr<_Clock> clock) {
  std::lock_guard lock(mutex);
  slot() = std::move(clock);
}

}  // namespace pelk::helpers
