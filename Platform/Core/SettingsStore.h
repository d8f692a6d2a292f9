#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sigc++/signal.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "Platform/Core/Asio.h"
#include "Platform/Core/CoalescingFileWriter.h"
#include "Platform/Core/Duration.h"
#include "Platform/Core/Logger.h"

namespace pelk::core {

// The types a setting can hold.
template <class T>
concept SettingValue = std::same_as<T, std::string> || std::same_as<T, bool> || std::same_as<T, std::int64_t> ||
                       std::same_as<T, double>;

// The per-user defaults store: typed settings (text, boolean, 64-bit integer, double) kept as
// one JSON object in `settings.json` under $XDG_CONFIG_HOME/pelk-desktop/.
//
// The file is read once, at the first use; from then on the in-memory copy is the truth and
// reads never touch the disk (changes made to the file by other programs are seen after a
// restart). A set or remove that changes a value takes effect for readers at once and is saved
// off the calling thread: the whole file is rewritten atomically (AtomicFile) by a job on the
// blocking executor, and changes made while a write is queued or under way are saved together
// by the next one, so the window never waits for a slow disk and a burst of changes costs a
// write or two. The last write always holds the newest values. flush() saves what is still
// pending before it returns (the destructor calls it); flush(bound) does so off the calling
// thread and waits no longer than its bound (the application's quit).
//
// A write that fails is logged and the new value is kept for this run, as the original store
// does. A file that cannot be read or parsed is logged, moved aside to
// "settings.json.corrupt-<time>" (never deleted) and the store starts empty; should moving it
// fail, the store keeps its values in memory only, so the file is never overwritten.
//
// Thread-safety: get, contains, set, remove and flush may be called from any thread (one mutex,
// never held during a write, so readers never wait for the disk). `changed()` is a sigc++ signal
// and belongs to the main thread: connect to it there. It is emitted on the main executor, never
// inline, once per change of a key, also for changes made on other threads.
class SettingsStore {
 public:
  using ChangedSignal = sigc::signal<void(const std::string& key)>;
  // Writes `contents` as the whole of `file`, throwing on failure (AtomicFile::write).
  using WriteFile = std::function<void(const std::filesystem::path& file, std::string_view contents)>;

  // The process's store, made at the first call in the configuration folder of that moment and
  // kept from then on, whatever the environment says later (tests that need a store of their
  // own build one). Never destroyed, so the application calls flush() on it at quit.
  static std::shared_ptr<SettingsStore> shared();

  // The store in `file` (tests use their own), saved on the blocking executor with AtomicFile.
  explicit SettingsStore(std::filesystem::path file);
  // The store in `file`, saved by jobs on `writer` that call `writeFile`: tests hold, count or
  // fail writes with their own.
  SettingsStore(std::filesystem::path file, asio::any_io_executor writer, WriteFile writeFile);
  // Flushes.
  ~SettingsStore();
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  const std::filesystem::path& file() const noexcept { return file_; }

  // The value under `key` when it is present and of type T (std::string, bool, std::int64_t or
  // double); nothing when the key is absent or holds another type. An integer also reads as a
  // double (JSON does not tell 220 from 220.0), a fractional number never reads as an integer.
  // Use contains() to tell "absent" from "another type".
  template <SettingValue T>
  std::optional<T> get(std::string_view key) const;

  bool contains(std::string_view key) const;

  void set(std::string_view key, std::string_view value);
  void set(std::string_view key, const char* value) { set(key, std::string_view(value)); }
  void set(std::string_view key, bool value);
  void set(std::string_view key, double value);
  // Any integer type; throws std::out_of_range for an unsigned value beyond the 64-bit signed range.
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  void set(std::string_view key, T value) {
    if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
      if (value > static_cast<T>(std::numeric_limits<std::int64_t>::max())) {
        throw std::out_of_range("setting value is beyond the 64-bit integer range");
      }
    }
    store(key, nlohmann::json(static_cast<std::int64_t>(value)));
  }

  void remove(std::string_view key);

  // Blocks until every change made before the call is on disk (or its write has failed and been
  // logged). Cheap when nothing is pending.
  void flush();
  // For the quit: saves what is pending on a thread of its own and waits at most `bound` for it;
  // true when every change made before the call was saved (or its failure logged) in time. A disk
  // that does not answer holds the caller no longer than `bound`; the write goes on without it.
  bool flush(Duration bound);

  ChangedSignal& changed() noexcept { return *changed_; }

 private:
  const nlohmann::json* find(std::string_view key) const;  // caller holds mutex_
  void store(std::string_view key, nlohmann::json value);
  void loadIfNeeded() const;  // caller holds mutex_
  void persist();             // caller holds mutex_
  void notifyChanged(std::string key);
  void moveAside(const std::string& reason) const;  // caller holds mutex_

  const std::filesystem::path file_;
  const Logger log_;
  // Shared with the jobs that emit it, which skip emitting once the store is gone.
  const std::shared_ptr<ChangedSignal> changed_;

  mutable std::mutex mutex_;
  mutable bool loaded_ = false;
  mutable bool diskWritesBlocked_ = false;
  mutable nlohmann::json values_;
  const WriteFile writeFile_;
  const std::shared_ptr<CoalescingFileWriter> writer_;
};

extern template std::optional<std::string> SettingsStore::get<std::string>(std::string_view) const;
extern template std::optional<bool> SettingsStore::get<bool>(std::string_view) const;
extern template std::optional<std::int64_t> SettingsStore::get<std::int64_t>(std::string_view) const;
extern template std::optional<double> SettingsStore::get<double>(std::string_view) const;

}  // namespace pelk::core
