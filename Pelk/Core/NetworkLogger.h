#pragma once

#include <boost/asio/strand.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "Platform/Core/Asio.h"
#include "Platform/Core/FileDescriptor.h"
#include "Platform/Core/Logger.h"

namespace pelk {

namespace core {
class SettingsStore;
}

// The optional request log: one line per HTTP request the application makes ("native") and per
// request the hosted page reports ("Web"), in "network-requests.log" under
// $XDG_STATE_HOME/Pelk/, rotated into "network-requests.1.log" once it grows beyond 5 MiB.
// Logging is on only when "networkLoggingEnabled" was true when the logger was made; it stays
// so for the whole process.
//
// The log may hold addresses with tokens in their queries, so the folder is made 0700 and the
// files 0600. Requested methods and addresses come from the page and the server; control
// characters in them are percent-encoded, so no caller can start a line of its own.
//
// Every file-system failure is swallowed: the log never reports an error and never stops the
// application.
//
// Thread-safety: the state lives on the logger's own serial executor (a strand on the global
// executor); callers from any task await the operations, which run one at a time, each in one
// piece, in the order they reach the logger. isEnabled(), formatTime() and the paths are
// constant and may be read from anywhere.
class NetworkLogger : public std::enable_shared_from_this<NetworkLogger> {
 public:
  static constexpr std::uint64_t maxFileSize = 5'242'880;
  static constexpr const char* logFileName = "network-requests.log";
  static constexpr const char* backupFileName = "network-requests.1.log";

  // The application's logger, as the composition root installed it (see SharedInstance); the root
  // makes it at its first use.
  static std::shared_ptr<NetworkLogger> shared();

  // Makes the folder, then reads "networkLoggingEnabled" from `settings` (which is not kept).
  // Always made through std::make_shared: the operations keep the logger alive while they run.
  explicit NetworkLogger(const core::SettingsStore& settings);
  ~NetworkLogger();
  NetworkLogger(const NetworkLogger&) = delete;
  NetworkLogger& operator=(const NetworkLogger&) = delete;

  bool isEnabled() const noexcept { return isEnabled_; }
  const std::filesystem::path& logFileURL() const noexcept { return logFileURL_; }
  const std::filesystem::path& backupFileURL() const noexcept { return backupFileURL_; }

  // The lines' time form: "2025-01-31T09:05:07Z" (UTC, no fractional seconds).
  static std::string formatTime(std::chrono::system_clock::time_point time);

  // Appends the text as it is (it carries its own line feed), then rotates when the file has
  // grown beyond maxFileSize. Writes whether or not logging is enabled; the line builders below
  // are what check the setting.
  core::awaitable<void> writeLine(std::string text);

  // "[<time>] [native] <method> <path> -> <status> (<ms>ms)\n" for a request of the API client;
  // status 0 for a request that failed before any reply. Nothing happens while logging is off.
  core::awaitable<void> logNativeRequest(std::string method, std::string path, long statusCode,
                                         std::int64_t durationMs);

  // "[<time>] [Web] <method> <url> -> <status> (<ms>ms)\n" for a request the page reported.
  // Nothing happens while logging is off.
  core::awaitable<void> logWebRequest(std::string method, std::string url, long statusCode, std::int64_t durationMs);

 private:
  using Strand = core::asio::strand<core::asio::any_io_executor>;

  core::awaitable<void> logRequest(const char* source, std::string method, std::string target, long statusCode,
                                   std::int64_t durationMs);

  // The steps below run on strand_ only.
  void writeLineOnStrand(const std::string& text);
  void openLogFile();
  void closeLogFile();
  void rotateIfNeeded();

  const core::Logger log_;
  const Strand strand_;
  const std::filesystem::path logFileURL_;
  const std::filesystem::path backupFileURL_;
  const bool isEnabled_;
  core::FileDescriptor file_;  // touched only on strand_; closed with the logger
  bool rotating_ = false;      // touched only on strand_
};

}  // namespace pelk
