#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Pelk/Account/AuthState.h"
#include "Pelk/Account/SessionBridge.h"
#include "Platform/Core/Asio.h"
#include "Platform/Core/Logger.h"
#include "Platform/Core/Published.h"
#include "Platform/Core/Task.h"
#include "Platform/Desktop/SecretStore.h"
#include "Platform/Desktop/WebAuthenticationSession.h"

namespace pelk {

class AppConfiguration;
class KeychainService;
class MPDConfigManager;
class MPDServiceManager;
class RealtimeManager;

namespace core {
class BackgroundFileWriter;
class Clock;
class SettingsStore;
class URLSession;
}  // namespace core

namespace desktop {
class WebDataStore;
}

// The one place that knows whether a user is signed in: the authentication state, the user's
// names, the keychain items holding the tokens, the browser sign-in while it runs, and the timer
// of the next proactive token refresh.
//
// No operation fails outward: every failure is logged and absorbed, and callers learn outcomes
// from `authState` and the keychain. Tokens and callback addresses are never logged.
//
// A session generation is counted up whenever the signed-in session is replaced or ended
// (sign-out, backend change, a successful sign-in or command-line import). A refresh or a
// sign-in that completes after its generation ended changes nothing: no token lands in an
// emptied keychain, no state flips back. Refreshes that overlap within one generation share one
// request.
//
// Thread-safety: main actor only. The operations that touch its state assert the main thread; the
// asynchronous ones hop to the main executor first when awaited elsewhere. keychain(),
// shouldImportCLITokens(), authHosts() and domainMatches() may be called from any thread. Objects
// must be owned by a shared_ptr (the tasks it starts hold it weakly). The refresh request has a
// 60-second time-out; the web-data calls have none of their own (WebKit gives them none).
class AuthManager : public std::enable_shared_from_this<AuthManager> {
 public:
  // What the manager works with, all required.
  struct Collaborators {
    std::shared_ptr<core::SettingsStore> settings;        // "suppressDevCLIImport"
    std::shared_ptr<AppConfiguration> configuration;      // the backend's addresses
    std::shared_ptr<KeychainService> keychain;            // the session's items
    std::shared_ptr<core::URLSession> urlSession;         // the token refresh
    std::shared_ptr<core::Clock> clock;                   // the proactive refresh's timer
    std::shared_ptr<desktop::WebDataStore> webDataStore;  // the web view's sign-in data
    std::shared_ptr<SessionBridge> bridge;                // the page's token and organisation
    std::shared_ptr<MPDServiceManager> syncService;       // removed at sign-out and backend change
    std::shared_ptr<MPDConfigManager> syncConfiguration;  // cleared likewise
    std::shared_ptr<RealtimeManager> realtime;            // disconnected likewise
    std::shared_ptr<core::BackgroundFileWriter> files;    // the hand-off file
  };

  // The application's instance, as the composition root installed it (see SharedInstance); the
  // root makes it on the main thread at its first use and keeps it for the life of the process.
  static std::shared_ptr<AuthManager> shared();

  explicit AuthManager(Collaborators collaborators);
  ~AuthManager();
  AuthManager(const AuthManager&) = delete;
  AuthManager& operator=(const AuthManager&) = delete;

  // Published fields: observers are told before and after each assignment, on the main thread.
  core::Published<AuthState> authState{AuthState::unknown};
  core::Published<std::optional<std::string>> userEmail;
  core::Published<std::optional<std::string>> userDisplayName;

  // The application's keychain store; everyone reads the access token through it under tokenKey.
  const std::shared_ptr<KeychainService>& keychain() const noexcept { return keychain_; }

  static inline const std::string tokenKey = "com.pelk.desktop.authToken";
  static inline const std::string refreshTokenKey = "com.pelk.desktop.refreshToken";
  static inline const std::string emailKey = "com.pelk.desktop.userEmail";
  static inline const std::string displayNameKey = "com.pelk.desktop.displayName";
  static inline const std::string refreshExpiresAtKey = "com.pelk.desktop.refreshExpiresAt";
  // A boolean in the per-user defaults store.
  static inline const std::string suppressDevCLIImportKey = "suppressDevCLIImport";

  // The callback scheme the sign-in pages end at.
  static constexpr std::string_view callbackScheme = "pelk-desktop";
  // Seconds from a successful sign-in or refresh to the next proactive refresh.
  static constexpr std::int64_t proactiveRefreshSeconds = 720;

  // True exactly against the local backend while "suppressDevCLIImport" is not set.
  bool shouldImportCLITokens() const;

  // Clears every trace of the old backend's session, then checks the stored session again.
  // Returns when that check has ended.
  core::awaitable<void> handleBackendChange();

  // The check at start: the command-line import (local backend), else the stored access token.
  // Before either, it waits for the keychain's items to be read from the store (off the main
  // thread; a store that does not answer is waited for, with the state `unknown` meanwhile); a
  // locked keychain is unlocked first, asking the user, however long the answer takes. Left
  // locked, the user is signed out and nothing is read or written. A store that cannot be read
  // (answering with errors, or no Secret Service at all) signs the user out unless this run
  // already holds a token; the check then runs again by itself once a Secret Service appears on
  // the bus, while nothing else changed the session (one that appears while a browser sign-in is
  // under way is read once the sign-in has ended without a session). A check whose session ended
  // or was replaced meanwhile is dropped with an info line.
  core::awaitable<void> checkStoredSession();

  // Where browser sign-ins stood when a session check was asked for. Taken on the main thread at
  // that moment, since the check itself may begin only later, in a task of its own.
  struct SignInProgress {
    bool underWay = false;        // a sign-in was waiting for its callback or completing
    std::uint64_t completed = 0;  // sign-ins completed by then, whatever their outcome
  };
  SignInProgress signInProgress() const;

  // The check that shown content asks for: checkStoredSession(), unless a browser sign-in was
  // under way when it was asked for (`askedAt`), is under way now, or completed in between. Such
  // a check would race the sign-in's completion and, against the local backend, adopt the
  // command-line tool's tokens over the browser's fresh ones; it is dropped with an info line.
  core::awaitable<void> checkStoredSession(SignInProgress askedAt);

  // Adopts the command-line tool's refresh token from ~/.pelk/config.json; true when the user is
  // signed in with an access token afterwards.
  core::awaitable<bool> importCLITokens();

  // Opens the sign-in page in the user's browser and waits for the "pelk-desktop" callback.
  void signIn();

  // Applies a sign-in callback address. A callback with a token first unlocks the keychain,
  // asking the user when it is locked; left locked, the user is signed out and nothing is saved.
  core::awaitable<void> handleCallback(std::string callbackURL);

  // One exchange of the refresh token for a new access token (shared with any refresh of the
  // same session already in flight). The request has a 60-second time-out.
  core::awaitable<void> refreshAccessToken();

  // Arms (or re-arms) the proactive refresh 720 seconds from now on the shared clock.
  void scheduleProactiveRefresh();

  // Ends the session: keychain, names, state, bridge organisation, sync daemon, configuration,
  // hand-off file, live updates and the web view's sign-in data.
  void signOut();

  // ~/.pelk/.auth.json for the command-line tool (mode 0600 from the first byte; a folder made for
  // it is 0700). Both return at once: the file is written or deleted by the background file
  // writer, in the order asked, and the outcome is logged on the main thread once the disk has
  // answered.
  void writeCLIAuthFile();
  void deleteCLIAuthFile();

  // Removes the web view's cookies and site data for the service's own hosts.
  core::awaitable<void> clearDesktopWebAuthState();

  // The service's own hosts, lower case: the six fixed ones and the current web-app host.
  std::set<std::string> authHosts() const;
  // Whether `host` (case and surrounding dots ignored) is one of `hosts` or below one of them.
  static bool domainMatches(std::string_view host, const std::set<std::string>& hosts);

  // The window the "continue in your browser" dialog is shown over: the application's active
  // window, or none (the dialog then stands alone).
  Gtk::Window* presentationAnchor(const desktop::WebAuthenticationSession& session) const;

 private:
  struct RefreshFlight;

  // The session's completion, on the main actor.
  core::awaitable<void> completeSignIn(std::weak_ptr<desktop::WebAuthenticationSession> session,
                                       std::uint64_t generation, std::optional<std::string> callbackURL,
                                       std::optional<desktop::WebAuthenticationSession::Error> error);
  // The request and its outcome; holds the manager only while it is not waiting.
  static core::awaitable<void> performRefresh(std::weak_ptr<AuthManager> weakSelf,
                                              std::shared_ptr<core::URLSession> urlSession, std::uint64_t generation,
                                              AuthState startingState, std::string url, std::string refreshToken);
  // The keychain's unlock; whatever the store throws counts as a failed unlock.
  core::awaitable<desktop::SecretStore::UnlockOutcome> unlockKeychain(desktop::SecretStore::UnlockPurpose purpose);
  // How opening the keychain for the check ended: `outcome` unlocked means the items are in
  // memory. `unreadable`: the store could not be read at all (the load failed), which is no
  // answer about the session.
  struct KeychainOpening {
    desktop::SecretStore::UnlockOutcome outcome;
    bool unreadable = false;
  };
  // The keychain's items loaded for the stored session's check, unlocking it first when the store
  // says it is locked (again, should the store not have answered the unlock). A load that failed
  // counts as unlocked when memory holds a token all the same (read earlier in this run, or
  // written since): memory is the truth for it.
  core::awaitable<KeychainOpening> openKeychainForCheck();
  // Signed out because the store could not be read: watches for a Secret Service to take the
  // store's place, and then checks the stored session again by itself, unless the session changed
  // meanwhile. One that appears while a browser sign-in is under way waits for the sign-in's end.
  void checkAgainWhenTheStoreAppears();
  // The end of a browser sign-in's completion: once none is under way, the stored session is
  // checked when a Secret Service appeared meanwhile and the sign-in brought no session.
  void checkAgainAfterSignIn();
  // checkStoredSession() in a task of its own on the main executor.
  void checkStoredSessionInItsOwnTask();
  // The clearing that sign-out and a backend change share, up to the bridge.
  void endSession(AuthState newState);
  void deleteKeychainItems();

  const core::Logger log_;
  const std::shared_ptr<core::SettingsStore> settings_;
  const std::shared_ptr<AppConfiguration> configuration_;
  const std::shared_ptr<KeychainService> keychain_;
  const std::shared_ptr<core::URLSession> urlSession_;
  const std::shared_ptr<core::Clock> clock_;
  const std::shared_ptr<desktop::WebDataStore> webDataStore_;
  const std::shared_ptr<SessionBridge> bridge_;
  const std::shared_ptr<MPDServiceManager> syncService_;
  const std::shared_ptr<MPDConfigManager> syncConfiguration_;
  const std::shared_ptr<RealtimeManager> realtime_;
  const std::shared_ptr<core::BackgroundFileWriter> files_;
  std::shared_ptr<desktop::WebAuthenticationSession> activeAuthSession_;
  std::optional<core::Task<void>> scheduledRefreshTask_;
  std::shared_ptr<RefreshFlight> refreshFlight_;
  std::uint64_t sessionGeneration_ = 0;
  // Browser sign-ins started and not yet through their completion, and those completed.
  std::uint64_t signInsUnderWay_ = 0;
  std::uint64_t signInsCompleted_ = 0;
  // While signed out over a store that could not be read: the watch for a provider, and the
  // session generation it was set for; and whether a provider appeared while a browser sign-in was
  // under way (the watch has ended then, and the sign-in's end decides).
  std::unique_ptr<desktop::SecretStore::Watch> storeWatch_;
  std::uint64_t storeWatchGeneration_ = 0;
  bool storeAppearedDuringSignIn_ = false;
};

}  // namespace pelk
