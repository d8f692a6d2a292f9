/*
 * Keeps the settings as one JSON object, loaded from the file on first access and written back
 * after each change by handing a serialised snapshot to a coalescing writer on the writer
 * executor. A file that exists but cannot be read or parsed is renamed aside under a UTC
 * time-stamped name; when that fails, disk writes stop and changes stay in memory. Each real
 * change is announced on the main executor through a shared signal held weakly. Every shown caller
 * of find and loadIfNeeded holds mutex_.
 */
#include "Platform/Core/SettingsStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <system_error>
#include <utility>

#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/FileDescriptor.h"
#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/SettingsFile.h"

namespace pelk::core {
namespace fs = std::filesystem;
namespace {

struct FileContents {
  bool exists = false;
  std::string text;
  std::string problem;  // empty when the file was read
};

// A missing path (ENOENT, ENOTDIR) gives exists false and the defaults; any other failure gives
// exists true with a problem, which leads to the file being moved aside.
FileContents readSettingsFile(const fs::path& file) {
  FileContents result;
  FileDescriptor fd;
  try {
    // O_NONBLOCK: a FIFO put in the file's place must not hang the first read of a setting.
    fd = FileDescriptor::open(file, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } catch (const std::system_error& error) {
    // ENOTDIR: something on the way is not a folder, so there is no file (writes will say why).
    if (error.code().value() != ENOENT && error.code().value() != ENOTDIR) {
      result.exists = true;
      result.problem = error.code().message();
    }
    return result;
  }
  result.exists = true;
  try {
    // A folder or FIFO at the path is reported as a problem instead of being read.
    if (!S_ISREG(fd.status(file.string()).st_mode)) {
      result.problem = "not a regular file";
    } else {
      result.text = fd.readAll(file.string());
    }
  } catch (const std::system_error& error) {
    result.problem = error.code().message();
  }
  return result;
}

std::string backupSuffix() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  // The 32-byte buffer holds the 25 characters this format yields for a four-digit year.
  std::strftime(text, sizeof text, ".corrupt-%Y%m%dT%H%M%SZ", &utc);
  return text;
}

// Renames without replacing an earlier backup (two failures within one second).
bool renameWithoutReplacing(const fs::path& from, const fs::path& to, bool& taken) {
  taken = false;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) {
    taken = true;
    return false;
  }
  // EINVAL or ENOSYS means the flag is unsupported, so the target is checked first and a plain
  // rename follows; any other error returns false with taken false, which stops the caller's
  // retries.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without RENAME_NOREPLACE.
  std::error_code error;
  if (fs::symlink_status(to, error).type() != fs::file_type::not_found) {
    taken = true;
    return false;
  }
  return ::rename(from.c_str(), to.c_str()) == 0;
}

// The same setting: JSON compares 1 and 1.0 equal, but they read differently here.
bool sameSetting(const nlohmann::json& a, const nlohmann::json& b) {
  // Storing 1.0 over 1 must not be skipped as unchanged: get<std::int64_t> reads 1 but not 1.0.
  return a == b && a.is_number_float() == b.is_number_float();
}

}  // namespace

std::shared_ptr<SettingsStore> SettingsStore::shared() {
  // Never destroyed: used until exit (flushed at quit).
  static auto* const store = new std::shared_ptr<SettingsStore>(
      std::make_shared<SettingsStore>(Paths::configHome() / "pelk-desktop" / "settings.json"));
  return *store;
}

SettingsStore::SettingsStore(fs::path file) : SettingsStore(std::move(file), blockingExecutor(), &AtomicFile::write) {}

SettingsStore::SettingsStore(fs::path file, asio::any_io_executor writer, WriteFile writeFile)
    : file_(std::move(file)),
      log_("com.pelk.desktop", "SettingsStore"),
      changed_(std::make_shared<ChangedSignal>()),
      values_(nlohmann::json::object()),
      writeFile_(std::move(writeFile)),
      writer_(CoalescingFileWriter::make(file_, std::move(writer))) {}

// Pending snapshots are written out before the store goes away.
SettingsStore::~SettingsStore() { flush(); }

void SettingsStore::flush() { writer_->flush(); }

bool SettingsStore::flush(Duration bound) { return writer_->flush(bound); }

void SettingsStore::loadIfNeeded() const {
  if (loaded_) return;
  // Marked before reading, so a failed load is not retried on every access: the file is read at
  // most once per store.
  loaded_ = true;
  const FileContents contents = readSettingsFile(file_);
  if (!contents.exists) return;
  std::string problem = contents.problem;
  if (problem.empty()) {
    SettingsFile::Reading reading = SettingsFile::read(contents.text);
    if (reading.values) {
      values_ = std::move(*reading.values);
      return;
    }
    problem = std::move(reading.problem);
  }
  // Unreadable files and unparsable text alike are moved aside, so the next write cannot overwrite
  // them.
  moveAside(problem);
}

void SettingsStore::moveAside(const std::string& reason) const {
  const std::string base = file_.string() + backupSuffix();
  int failure = EEXIST;
  // Tries the base name, then base-2 up to base-100; only a taken name moves on to the next, and
  // any other failure gives up at once.
  for (int attempt = 1; attempt <= 100; ++attempt) {
    const fs::path backup = attempt == 1 ? base : base + "-" + std::to_string(attempt);
    bool taken = false;
    const bool moved = renameWithoutReplacing(file_, backup, taken);
    // errno is saved straight after the rename, before logging can change it.
    failure = errno;
    if (moved) {
      log_.error("Settings file %{public}s could not be read (%{public}s); kept it as %{public}s and starting with "
                 "default settings",
                 file_.string(), reason, backup.string());
      return;
    }
    if (!taken) break;
  }
  // From here persist does nothing, so the file that could not be moved is never overwritten.
  diskWritesBlocked_ = true;
  log_.error("Settings file %{public}s could not be read (%{public}s) nor moved aside (%{public}s); using default "
             "settings and keeping changes in memory only",
             file_.string(), reason, std::strerror(failure));
}

const nlohmann::json* SettingsStore::find(std::string_view key) const {
  loadIfNeeded();
  const auto it = values_.find(std::string(key));
  return it == values_.end() ? nullptr : &*it;
}

template <SettingValue T>
std::optional<T> SettingsStore::get(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const nlohmann::json* value = find(key);
  if (value == nullptr) return std::nullopt;
  if constexpr (std::is_same_v<T, std::string>) {
    if (value->is_string()) return value->get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (value->is_boolean()) return value->get<bool>();
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    // An unsigned value above the int64 maximum, such as 2^63, gives nullopt instead of wrapping
    // to a negative number.
    if (value->is_number_unsigned()) {
      const auto natural = value->get<std::uint64_t>();
      if (natural <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(natural);
      }
    } else if (value->is_number_integer()) {
      return value->get<std::int64_t>();
    }
  } else {
    // Integers read as double too; a value of another JSON type, for any T, gives nullopt.
    if (value->is_number()) return value->get<double>();
  }
  return std::nullopt;
}

// The template is defined in this file, so these four instantiations are the ones other files can
// link to.
template std::optional<std::string> SettingsStore::get<std::string>(std::string_view) const;
template std::optional<bool> SettingsStore::get<bool>(std::string_view) const;
template std::optional<std::int64_t> SettingsStore::get<std::int64_t>(std::string_view) const;
template std::optional<double> SettingsStore::get<double>(std::string_view) const;

bool SettingsStore::contains(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return find(key) != nullptr;
}

void SettingsStore::set(std::string_view key, std::string_view value) { store(key, nlohmann::json(value)); }

void SettingsStore::set(std::string_view key, bool value) { store(key, nlohmann::json(value)); }

void SettingsStore::set(std::string_view key, double value) { store(key, nlohmann::json(value)); }

void SettingsStore::store(std::string_view key, nlohmann::json value) {
  {
    std::lock_guard lock(mutex_);
    const nlohmann::json* existing = find(key);
    // An unchanged value causes no write and no notification.
    if (existing != nullptr && sameSetting(*existing, value)) return;
    values_[std::string(key)] = std::move(value);
    persist();
  }
  // Queued after the lock is released.
  notifyChanged(std::string(key));
}

void SettingsStore::remove(std::string_view key) {
  {
    std::lock_guard lock(mutex_);
    loadIfNeeded();
    // Removing an absent key causes no write and no notification.
    if (values_.erase(std::string(key)) == 0) return;
    persist();
  }
  notifyChanged(std::string(key));
}

void SettingsStore::persist() {
  if (diskWritesBlocked_) return;
  // Handed over under the same lock as the change, so the writer gets the snapshots in the order
  // the changes were made, also when several threads change settings at once.
  // A failure is logged on the writing thread, possibly after the store is gone: the step holds
  // copies, never the store.
  writer_->submit([writeFile = writeFile_, log = log_, contents = SettingsFile::write(values_)](const fs::path& file) {
    std::string failure;
    try {
      // Returns on success; a failure is caught and logged, never thrown, so nothing escapes into
      // the writer.
      writeFile(file, contents);
      return;
    } catch (const std::exception& error) {
      failure = error.what();
    } catch (...) {
      failure = "unknown error";
    }
    log.error("Could not save settings to %{public}s: %{public}s", file.string(), failure);
  });
}

void SettingsStore::notifyChanged(std::string key) {
  // The signal is held weakly: a notice still queued when the store is destroyed finds it gone and
  // does nothing, and emit always runs on the main executor.
  MainExecutor::enqueue([signal = std::weak_ptr<ChangedSignal>(changed_), key = std::move(key)] {
    if (auto live = signal.lock()) live->emit(key);
  });
}

}  // namespace pelk::core
