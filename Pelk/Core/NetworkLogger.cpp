#include "Pelk/Core/NetworkLogger.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <system_error>

#include "Pelk/Core/SharedInstance.h"
#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/SettingsStore.h"
#include "Platform/Core/Task.h"

namespace pelk {

namespace {

std::filesystem::path logFolder() {
  try {
    return core::Paths::stateHome() / "Pelk";
  } catch (const std::exception&) {
    return {};  // no home folder at all: every line is dropped
  }
}

// Makes the folder (and its parents) owner-only; failures are left for the first write to meet.
void makeFolder(const std::filesystem::path& folder) {
  if (folder.empty()) return;
  std::error_code ignored;
  std::filesystem::create_directories(folder.parent_path(), ignored);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno == EEXIST) ::chmod(folder.c_str(), 0700);
}

// The folder comes first, then the setting; the log file itself waits for the first line.
bool makeFolderThenReadSetting(const std::filesystem::path& folder, const core::SettingsStore& settings) {
  makeFolder(folder);
  return settings.get<bool>("networkLoggingEnabled").value_or(false);
}

// Methods and addresses come from the page and the server. Control characters (C0, DEL, C1) and
// the Unicode line and paragraph separators are percent-encoded byte by byte, so a value can
// neither end a line nor start a forged one, and stays readable as a URL.
std::string escapeControlCharacters(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string result;
  result.reserve(text.size());
  auto encode = [&](std::size_t from, std::size_t count) {
    for (std::size_t index = from; index < from + count; ++index) {
      const auto byte = static_cast<unsigned char>(text[index]);
      result += '%';
      result += hex[byte >> 4];
      result += hex[byte & 0x0F];
    }
  };
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    const auto next = at + 1 < text.size() ? static_cast<unsigned char>(text[at + 1]) : 0;
    const auto third = at + 2 < text.size() ? static_cast<unsigned char>(text[at + 2]) : 0;
    if (byte < 0x20 || byte == 0x7F) {
      encode(at, 1);
      at += 1;
    } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
      encode(at, 2);  // U+0080..U+009F, NEL among them
      at += 2;
    } else if (byte == 0xE2 && next == 0x80 && (third == 0xA8 || third == 0xA9)) {
      encode(at, 3);  // U+2028, U+2029
      at += 3;
    } else {
      result += text[at];
      at += 1;
    }
  }
  return result;
}

}  // namespace

std::shared_ptr<NetworkLogger> NetworkLogger::shared() { return SharedInstance<NetworkLogger>::get("NetworkLogger"); }

NetworkLogger::NetworkLogger(const core::SettingsStore& settings)
    : log_("com.pelk.desktop", "NetworkLogger"),
      strand_(core::asio::make_strand(core::asio::any_io_executor(core::globalExecutor()))),
      logFileURL_(logFolder().empty() ? std::filesystem::path() : logFolder() / logFileName),
      backupFileURL_(logFolder().empty() ? std::filesystem::path() : logFolder() / backupFileName),
      isEnabled_(makeFolderThenReadSetting(logFileURL_.parent_path(), settings)) {}

NetworkLogger::~NetworkLogger() = default;

std::string NetworkLogger::formatTime(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(text, length);
}

core::awaitable<void> NetworkLogger::writeLine(std::string text) {
  // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
  auto job = [self = shared_from_this(), text = std::move(text)]() -> core::awaitable<void> {
    self->writeLineOnStrand(text);
    co_return;
  };
  co_await core::runOn(strand_, std::move(job));
}

core::awaitable<void> NetworkLogger::logNativeRequest(std::string method, std::string path, long statusCode,
                                                      std::int64_t durationMs) {
  co_await logRequest("native", std::move(method), std::move(path), statusCode, durationMs);
}

core::awaitable<void> NetworkLogger::logWebRequest(std::string method, std::string url, long statusCode,
                                                   std::int64_t durationMs) {
  co_await logRequest("Web", std::move(method), std::move(url), statusCode, durationMs);
}

core::awaitable<void> NetworkLogger::logRequest(const char* source, std::string method, std::string target,
                                                long statusCode, std::int64_t durationMs) {
  // Nothing is built, not even the time, while logging is off.
  if (!isEnabled_) co_return;
  auto job = [self = shared_from_this(), source, method = std::move(method), target = std::move(target), statusCode,
              durationMs]() -> core::awaitable<void> {
    // Built on the logger, so the times in the file follow the order of the lines.
    std::string line = "[";
    line += formatTime(std::chrono::system_clock::now());
    line += "] [";
    line += source;
    line += "] ";
    line += escapeControlCharacters(method);
    line += ' ';
    line += escapeControlCharacters(target);
    line += " -> ";
    line += std::to_string(statusCode);
    line += " (";
    line += std::to_string(durationMs);
    line += "ms)\n";
    self->writeLineOnStrand(line);
    co_return;
  };
  co_await core::runOn(strand_, std::move(job));
}

void NetworkLogger::openLogFile() {
  closeLogFile();
  if (logFileURL_.empty()) return;
  try {
    // Appending: the first line of a launch goes after the lines of earlier launches.
    file_ = core::FileDescriptor::open(logFileURL_, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  } catch (const std::system_error&) {
    return;  // no log file: the line is dropped
  }
  ::fchmod(file_.get(), 0600);  // a file left from elsewhere with a wider mode
}

void NetworkLogger::closeLogFile() { file_.reset(); }

void NetworkLogger::writeLineOnStrand(const std::string& text) {
  if (!file_.isOpen()) openLogFile();
  if (!file_.isOpen()) {
    rotateIfNeeded();
    return;
  }
  try {
    file_.writeAll(text, logFileName);
  } catch (const std::system_error&) {
    // The rest of the line is lost, as with any write error.
  }
  rotateIfNeeded();
}

void NetworkLogger::rotateIfNeeded() {
  // The banner of a rotation is written with the check off: when the move failed, the reopened
  // file is still the oversized one, and checking again would rotate again without end. The
  // next ordinary line tries the rotation again.
  if (rotating_) return;
  struct stat attributes {};
  if (logFileURL_.empty() || ::stat(logFileURL_.c_str(), &attributes) != 0) return;
  if (static_cast<std::uint64_t>(attributes.st_size) <= maxFileSize) return;

  closeLogFile();
  std::error_code ignored;
  std::filesystem::remove(backupFileURL_, ignored);
  std::filesystem::rename(logFileURL_, backupFileURL_, ignored);
  openLogFile();
  rotating_ = true;
  writeLineOnStrand("--- Log rotated at " + formatTime(std::chrono::system_clock::now()) + " (previous file: " +
                    backupFileName + ") ---\n");
  rotating_ = false;
  log_.info("Network log rotated (exceeded %llu bytes)", static_cast<unsigned long long>(maxFileSize));
}

}  // namespace pelk
