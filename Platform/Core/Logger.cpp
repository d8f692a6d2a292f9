/*
 * Implements Logger: each logger shares one immutable Identity holding its names and whether its
 * debug messages reach output. write renders the message once, sends it to LogOutput when the
 * level allows, and then hands the same text to every capture sink. Sinks live in a process-wide
 * SinkRegistry whose atomic count lets loggers skip the lock when no sink is registered.
 */
#include "Platform/Core/Logger.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "Platform/Core/LogOutput.h"

namespace pelk::core {

struct Logger::Identity {
  std::string subsystem;
  std::string category;
  bool debugToOutput;
};

namespace {

bool showPrivateArguments() {
  static const bool show = [] {
    const char* value = std::getenv("PELK_LOG_PRIVATE");
    // Only the exact value "1" shows private arguments; "true" or "yes" do not.
    return value != nullptr && std::string_view(value) == "1";
  }();
  return show;
}

// GLib's convention: a space- or comma-separated list of log domains, or "all".
bool debugOutputEnabled(std::string_view subsystem) {
  // Never destroyed: loggers are made on pool threads while exit() runs destructors.
  static const auto* domains = [] {
    // An unset variable is read as an empty list, so no subsystem gets debug output.
    const char* value = std::getenv("G_MESSAGES_DEBUG");
    return new std::string(value ? value : "");
  }();
  std::string_view rest = *domains;
  while (!rest.empty()) {
    // Splitting "a,com.pelk.desktop" yields "a", then "com.pelk.desktop", each compared with the
    // subsystem.
    const std::size_t end = rest.find_first_of(" ,");
    const std::string_view domain = rest.substr(0, end);
    if (domain == "all" || domain == subsystem) return true;
    // The last domain has no separator after it, so the scan stops there.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

class SinkRegistry {
 public:
  static SinkRegistry& instance() {
    static auto* registry = new SinkRegistry();  // never destroyed: threads may log during exit
    return *registry;
  }

  Logger::SinkId add(LogSink sink) {
    std::lock_guard lock(mutex_);
    // Ids start at 1 and lastId_ only grows, so an id is never handed out twice.
    const Logger::SinkId id = ++lastId_;
    sinks_.emplace_back(id, std::make_shared<const LogSink>(std::move(sink)));
    // The count is updated under the lock but read without it by any(), the fast path for loggers.
    count_.store(sinks_.size(), std::memory_order_release);
    return id;
  }

  void remove(Logger::SinkId id) {
    std::lock_guard lock(mutex_);
    // Removing an unknown or already removed id changes nothing.
    std::erase_if(sinks_, [id](const auto& entry) { return entry.first == id; });
    count_.store(sinks_.size(), std::memory_order_release);
  }

  bool any() const noexcept { return count_.load(std::memory_order_acquire) != 0; }

  // Sinks run outside the lock, so a sink may log or remove itself.
  void deliver(const LogRecord& record) {
    std::vector<std::shared_ptr<const LogSink>> current;
    {
      std::lock_guard lock(mutex_);
      current.reserve(sinks_.size());
      for (const auto& entry : sinks_) current.push_back(entry.second);
    }
    // The shared pointers keep each sink alive for this delivery even if it is removed meanwhile.
    for (const auto& sink : current) (*sink)(record);
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<Logger::SinkId, std::shared_ptr<const LogSink>>> sinks_;
  Logger::SinkId lastId_ = 0;
  std::atomic<std::size_t> count_{0};
};

}  // namespace

Logger::Logger(std::string_view subsystem, std::string_view category)
    : identity_(std::make_shared<const Identity>(
          Identity{std::string(subsystem), std::string(category), debugOutputEnabled(subsystem)})) {}

const std::string& Logger::subsystem() const noexcept { return identity_->subsystem; }

const std::string& Logger::category() const noexcept { return identity_->category; }

bool Logger::isEnabled(LogLevel level) const noexcept {
  // Every level but debug is always enabled; debug is enabled only with debug output for this
  // subsystem or with at least one sink.
  return level != LogLevel::debug || identity_->debugToOutput || SinkRegistry::instance().any();
}

void Logger::write(LogLevel level, std::string_view format, std::span<const LogArgument> arguments) const {
  // Rendered once, so the output and the sinks receive identical text.
  std::string message = renderLogMessage(format, arguments, showPrivateArguments());
  if (level != LogLevel::debug || identity_->debugToOutput) {
    LogOutput::write(level, identity_->subsystem, identity_->category, message);
  }
  auto& sinks = SinkRegistry::instance();
  // The message is moved only after LogOutput has used it.
  if (sinks.any()) sinks.deliver(LogRecord{level, identity_->subsystem, identity_->category, std::move(message)});
}

Logger::SinkId Logger::addSink(LogSink sink) { return SinkRegistry::instance().add(std::move(sink)); }

void Logger::removeSink(SinkId id) { SinkRegistry::instance().remove(id); }

}  // namespace pelk::core
