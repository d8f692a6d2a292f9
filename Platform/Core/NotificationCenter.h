#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Core/Asio.h"

namespace pelk::core {

// The process's default notification centre: loose links between parts that do not call each
// other. Notifications are bare names (no object, no user information). An observer runs either
// synchronously on the posting thread, during post, or on an executor it names (for example the
// main executor), queued in posting order.
//
// Thread-safety: every member may be called from any thread. Handlers run outside the centre's
// lock, so a handler may post, add or remove observers.
class NotificationCenter {
 public:
  // Removes its observer when destroyed. Move-only.
  class Observer {
   public:
    Observer() = default;
    Observer(Observer&& other) noexcept : center_(std::exchange(other.center_, nullptr)), id_(other.id_) {}
    Observer& operator=(Observer&& other) noexcept;
    ~Observer() { reset(); }
    void reset();

   private:
    friend class NotificationCenter;
    Observer(NotificationCenter* center, std::uint64_t id) : center_(center), id_(id) {}
    NotificationCenter* center_ = nullptr;
    std::uint64_t id_ = 0;
  };

  static NotificationCenter& defaultCenter();

  [[nodiscard]] Observer addObserver(std::string name, std::function<void()> handler);
  [[nodiscard]] Observer addObserver(std::string name, asio::any_io_executor queue, std::function<void()> handler);

  void post(std::string_view name);

 private:
  struct Entry {
    std::uint64_t id;
    std::string name;
    std::optional<asio::any_io_executor> queue;
    std::shared_ptr<std::function<void()>> handler;
  };
  void remove(std::uint64_t id);

  std::mutex mutex_;
  std::uint64_t nextID_ = 1;
  std::vector<Entry> entries_;
};

}  // namespace pelk::core
