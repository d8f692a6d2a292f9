// The files shared with the service's command-line tool: ~/.pelk/.auth.json (written here) and
// ~/.pelk/config.json (the tool's own, read here).
#include <fcntl.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "Pelk/Account/AuthManager.h"
#include "Pelk/Account/CLIConfigReader.h"
#include "Pelk/Core/AppConfiguration.h"
#include "Pelk/Core/KeychainService.h"
#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/BackgroundFileWriter.h"
#include "Platform/Core/FileDescriptor.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Paths.h"

namespace pelk {
namespace fs = std::filesystem;
namespace {

// Ten years of 365.25 days: the expiry written when the service sent none.
constexpr std::chrono::seconds fallbackRefreshLifetime{315'576'000};

fs::path handOffFolder() { return core::Paths::home() / ".pelk"; }

// "2026-12-08T06:36:38Z": UTC, whole seconds.
std::string iso8601(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Pretty-printed with sorted keys (nlohmann keeps object keys sorted), and "/" escaped as the
// tool's other writers do. A "/" can only occur inside a string in JSON text, so every one of
// them is escaped.
std::string serialized(const nlohmann::json& root) {
  const std::string text = root.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
  std::string escaped;
  escaped.reserve(text.size() + 8);
  for (const char c : text) {
    if (c == '/') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// Read on the main thread: only a regular file is read, and opening never waits (a FIFO in the
// file's place would otherwise hold the window until someone wrote to it).
std::optional<std::string> readFile(const fs::path& file) {
  try {
    core::FileDescriptor fd = core::FileDescriptor::open(file, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (!S_ISREG(fd.status(file.string()).st_mode)) return std::nullopt;
    return fd.readAll(file.string());
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

}  // namespace

void AuthManager::writeCLIAuthFile() {
  PELK_ASSERT_MAIN();
  const auto refreshToken = keychain_->read(refreshTokenKey);
  if (!refreshToken) {
    log_.error("No refresh token available, skipping .auth.json write");
    return;
  }
  const auto now = std::chrono::system_clock::now();
  const std::string nowText = iso8601(now);
  nlohmann::json cloudRefresh = {{"token", *refreshToken}, {"createdAt", nowText}, {"lastValidAt", nowText}};
  if (const auto email = keychain_->read(emailKey)) cloudRefresh["as"] = *email;
  if (const auto expiresAt = keychain_->read(refreshExpiresAtKey)) {
    cloudRefresh["expiresAt"] = *expiresAt;
  } else {
    cloudRefresh["expiresAt"] = iso8601(now + fallbackRefreshLifetime);
    log_.error("No refreshExpiresAt stored, using fallback 10-year expiry");
  }
  const nlohmann::json root = {{"cloud_refresh", cloudRefresh},
                               {"api_base_url", configuration_->webAppURL()}};

  std::string text;
  try {
    text = serialized(root);
  } catch (const nlohmann::json::exception&) {
    log_.error("Failed to serialize .auth.json");
    return;
  }

  fs::path folder;
  try {
    folder = handOffFolder();
  } catch (const std::exception& error) {
    log_.error("Failed to write .auth.json: %s", std::string_view(error.what()));
    return;
  }
  files_->submit(
      folder / ".auth.json",
      [folder, text = std::move(text), log = log_](const fs::path& file) -> core::BackgroundFileWriter::Report {
        try {
          // A folder we create holds a token: owner only. An existing one keeps its mode.
          core::AtomicFile::createFolders(folder);
          // The temporary file is 0600 from its first byte, so the token is never readable by
          // others, not even between the write and the permission change below.
          core::AtomicFile::write(file, text);
          fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
        } catch (const std::exception& error) {
          return [log, message = std::string(error.what())] { log.error("Failed to write .auth.json: %s", message); };
        }
        return [log] { log.info("Wrote ~/.pelk/.auth.json"); };
      });
}

void AuthManager::deleteCLIAuthFile() {
  PELK_ASSERT_MAIN();
  fs::path file;
  try {
    file = handOffFolder() / ".auth.json";
  } catch (const std::exception& error) {
    log_.error("Failed to delete .auth.json: %s", std::string_view(error.what()));
    return;
  }
  files_->submit(file, [log = log_](const fs::path& target) -> core::BackgroundFileWriter::Report {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(target, error))) return nullptr;
    const bool removed = fs::remove(target, error);
    if (error) {
      return [log, message = error.message()] { log.error("Failed to delete .auth.json: %s", message); };
    }
    // Not removed without an error: the command-line tool took it away meanwhile.
    if (!removed) return nullptr;
    return [log] { log.info("Deleted ~/.pelk/.auth.json"); };
  });
}

core::awaitable<bool> AuthManager::importCLITokens() {
  auto self = shared_from_this();
  if (!core::MainExecutor::isCurrent()) {
    // Named: g++ 12 destroys a closure built inside a co_await expression twice.
    auto onMain = [self] { return self->importCLITokens(); };
    co_return co_await core::runOn(core::mainExecutor(), std::move(onMain));
  }
  std::optional<CLIAuth> auth;
  try {
    const auto text = readFile(handOffFolder() / "config.json");
    if (text) auth = CLIConfigReader::read(*text);
  } catch (const std::exception&) {
    auth.reset();
  }
  if (!auth) {
    log_.info("No CLI config found at ~/.pelk/config.json");
    co_return false;
  }
  if (!auth->cloudRefresh) {
    log_.info("No CLI refresh token found");
    co_return false;
  }
  const std::string token = auth->cloudRefresh->token;
  const std::string account = auth->cloudRefresh->account;

  log_.info("Found CLI tokens for: %s, importing...", account);
  // Kept in the store from now on: a store without a collection for new items is asked to make
  // one first, as for a sign-in (one that is there and unlocked asks nothing).
  const std::uint64_t generation = sessionGeneration_;
  const desktop::SecretStore::UnlockOutcome unlock =
      co_await unlockKeychain(desktop::SecretStore::UnlockPurpose::save);
  if (generation != sessionGeneration_) {
    log_.info("CLI token import skipped: the session changed meanwhile");
    co_return false;
  }
  using Unlock = desktop::SecretStore::UnlockOutcome::Kind;
  if (unlock.kind == Unlock::dismissed || unlock.kind == Unlock::failed) {
    log_.error("Keychain stayed locked, CLI tokens not saved");
    co_return false;
  }
  // The tool's session replaces whatever this one was.
  ++sessionGeneration_;
  keychain_->save(refreshTokenKey, token);
  keychain_->save(emailKey, account);
  userEmail = account;
  authState = AuthState::authenticated;
  co_await refreshAccessToken();

  // A refresh that failed without rejecting the token leaves `authenticated` standing but no
  // access token to use: that is not a working session, so the check goes on with the keychain.
  if (authState.get() == AuthState::authenticated && keychain_->read(tokenKey)) {
    log_.info("CLI token import successful for: %s", account);
    co_return true;
  }
  log_.error("CLI token import failed during refresh");
  co_return false;
}

}  // namespace pelk
