#pragma once

#include <memory>
#include <mutex>

namespace pelk {

// One service of the composition root, made the first time it is asked for. The services keep
// the moment of their making as when they were made on first use (the "App config" line, the
// request log's folder and its setting), so the root makes nothing early.
//
// Thread-safety: get may be called from any thread; the first caller makes the value, the others
// wait for it. Making may ask other OnFirstUse values (each has its own flag); a value that
// asks for itself while being made deadlocks, so dependencies must run one way.
template <class T>
class OnFirstUse {
 public:
  template <class Make>
  std::shared_ptr<T> get(Make&& make) {
    std::call_once(once_, [&] { value_ = make(); });
    return value_;
  }

 private:
  std::once_flag once_;
  std::shared_ptr<T> value_;
};

}  // namespace pelk
