/*
 * Calls handlers registered under a name whenever that name is posted. Observers hold an id and
 * remove their entry when reset or reassigned. post copies matching entries under the lock and
 * runs handlers outside it: unqueued ones on the posting thread, queued ones posted to their
 * executor after a second check that the observer still exists.
 */
#include "Platform/Core/NotificationCenter.h"

#include <algorithm>

namespace pelk::core {

NotificationCenter& NotificationCenter::defaultCenter() {
  static auto* center = new NotificationCenter();  // observers may outlive static destruction
  return *center;
}

NotificationCenter::Observer NotificationCenter::addObserver(std::string name, std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  // Ids come from one counter per center, so each observer's id is distinct within its center.
  auto id = nextID_++;
  // The handler sits in a shared_ptr, so entry copies made by post share it instead of copying the
  // function.
  entries_.push_back({id, std::move(name), std::nullopt, std::make_shared<std::function<void()>>(std::move(handler))});
  return Observer(this, id);
}

NotificationCenter::Observer NotificationCenter::addObserver(std::string name, asio::any_io_executor queue,
                                                             std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  auto id = nextID_++;
  entries_.push_back({id, std::move(name), std::move(queue), std::make_shared<std::function<void()>>(std::move(handler))});
  return Observer(this, id);
}

void NotificationCenter::post(std::string_view name) {
  // Copies taken under the lock let a handler add or remove observers without deadlocking.
  std::vector<Entry> matching;
  {
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries_) {
      if (entry.name == name) matching.push_back(entry);
    }
  }
  for (auto& entry : matching) {
    if (entry.queue) {
      // Queued delivery checks again that the observer is still there when its turn comes.
      asio::post(*entry.queue, [this, id = entry.id, handler = entry.handler] {
        bool present;
        {
          std::lock_guard lock(mutex_);
          present = std::any_of(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; });
        }
        // An observer removed between post and this job's turn is skipped.
        if (present) (*handler)();
      });
    } else {
      (*entry.handler)();
    }
  }
}

// Removal by id; an id that is no longer present leaves the list unchanged.
void NotificationCenter::remove(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [id](const Entry& e) { return e.id == id; });
}

NotificationCenter::Observer& NotificationCenter::Observer::operator=(Observer&& other) noexcept {
  if (this != &other) {
    reset();
    // Nulling the source's center keeps its reset from removing the entry this observer now owns.
    center_ = std::exchange(other.center_, nullptr);
    id_ = other.id_;
  }
  return *this;
}

void NotificationCenter::Observer::reset() {
  // After the first reset center_ is null, so a second reset or the move-assignment does not
  // remove the entry again.
  if (center_) center_->remove(id_);
  center_ = nullptr;
}

}  // namespace pelk::core
