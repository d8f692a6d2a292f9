// The model's state and its lifetime: creation, the start-up task and the poll, the four
// observers, and the resets on an organisation or backend change.
#include "Pelk/MenuBar/MenuBarViewModel.h"

#include <string>
#include <utility>

#include "Pelk/Account/AuthManager.h"
#include "Pelk/Core/AppNotificationName.h"
#include "Pelk/Core/KeychainService.h"
#include "Pelk/LiveUpdates/RealtimeManager.h"
#include "Pelk/Workspace/BridgeManager.h"
#include "Platform/Core/CancellationError.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/MainExecutor.h"

namespace pelk {

std::shared_ptr<MenuBarViewModel> MenuBarViewModel::create(Collaborators collaborators) {
  auto model = std::make_shared<MenuBarViewModel>(std::move(collaborators));
  model->start();
  return model;
}

// Each published field below forwards its change to objectDidChange_, whatever the new value; the
// lambda captures the raw `this`, not a shared or weak pointer.
MenuBarViewModel::MenuBarViewModel(Collaborators collaborators)
    : collaborators_(std::move(collaborators)), log_("com.pelk.desktop", "MenuBarViewModel") {
  const auto changed = [this](const auto&) { objectDidChange_.emit(); };
  activeSessions.didChange().connect(changed);
  spaces.didChange().connect(changed);
  orgId.didChange().connect(changed);
  orgSlug.didChange().connect(changed);
  currentAccountId.didChange().connect(changed);
  notifications.didChange().connect(changed);
  sharedByYouNotifications.didChange().connect(changed);
  unreadCount.didChange().connect(changed);
}

// The observers go first, so that no post reaches a model being destroyed.
MenuBarViewModel::~MenuBarViewModel() {
  notificationObservers_.clear();
  // The start-up task is not cancelled here: it holds a strong reference until its refresh ends,
  // so the destructor cannot run before that task is done.
  if (pollTask_) pollTask_->cancel();
}

// Must run once, after the model is owned by a shared_ptr, because both steps take
// shared_from_this or weak_from_this; a second call would start another start-up task and poll and
// register every observer again.
void MenuBarViewModel::start() {
  startPolling();
  registerObservers();
}

// Reads the keychain as it stands, without waiting for it to load as refresh does.
bool MenuBarViewModel::hasStoredToken() const {
  return collaborators_.authManager->keychain()->read(AuthManager::tokenKey).has_value();
}

void MenuBarViewModel::startPolling() {
  // The start-up task keeps the model until its refresh ends.
  core::spawn(core::mainExecutor(), [self = shared_from_this()]() -> core::awaitable<void> {
    const std::shared_ptr<core::Clock> clock = self->collaborators_.clock;
    // At most 50 checks of 0.1 s each, so the first refresh comes after about 5 s at the latest;
    // it runs whether or not a token appeared, and refresh itself stops when there is none.
    for (int check = 0; check < startupTokenChecks; ++check) {
      if (self->hasStoredToken()) break;
      try {
        co_await clock->sleep(core::seconds(startupTokenCheckInterval));
      } catch (const core::CancellationError&) {
        // Counted like a finished wait.
      }
    }
    // A refresh that fails or finds no organisation is not retried here; the poll and the
    // observers bring the next one.
    co_await self->refresh();
  });

  // A repeating timer: each firing's refresh runs in its own task, so a slow refresh does not
  // move the next firing.
  pollTask_ = core::spawn(core::mainExecutor(),
                          [weak = weak_from_this(), clock = collaborators_.clock]() -> core::awaitable<void> {
                            const core::Duration interval = core::seconds(pollInterval);
                            // Deadlines are absolute: with now = T the firings aim at T+300 s,
                            // T+600 s and so on, so time spent between firings does not push later
                            // ones back.
                            core::Duration deadline = clock->now();
                            for (;;) {
                              deadline += interval;
                              co_await clock->sleepUntil(deadline);  // throws once the model cancels the poll
                              // The poll holds the model only weakly; once it is gone the loop
                              // ends on the next firing.
                              if (weak.expired()) co_return;
                              core::spawn(core::mainExecutor(), [weak]() -> core::awaitable<void> {
                                const std::shared_ptr<MenuBarViewModel> self = weak.lock();
                                if (!self) co_return;
                                co_await self->refresh();
                              });
                            }
                          });
}

void MenuBarViewModel::registerObservers() {
  core::NotificationCenter& center = *collaborators_.notifications;
  // The helper holds `center` by reference; it is only called during this function, and each
  // returned observer is kept in notificationObservers_ until the destructor clears it.
  const auto observe = [this, &center](std::string_view name, std::function<void()> handler) {
    notificationObservers_.push_back(center.addObserver(std::string(name), core::mainExecutor(), std::move(handler)));
  };
  const std::weak_ptr<MenuBarViewModel> weak = weak_from_this();

  observe(AppNotificationName::sessionStateChanged, [weak] {
    core::spawn(core::mainExecutor(), [weak]() -> core::awaitable<void> {
      const std::shared_ptr<MenuBarViewModel> self = weak.lock();
      if (!self) co_return;
      co_await self->refresh();
    });
  });
  // Fetches the share feed alone, and only while an organisation is set; the id is copied before
  // the await, and fetchNotifications drops its result if the organisation or generation changes
  // meanwhile.
  observe(AppNotificationName::shareNotificationsChanged, [weak] {
    core::spawn(core::mainExecutor(), [weak]() -> core::awaitable<void> {
      const std::shared_ptr<MenuBarViewModel> self = weak.lock();
      if (!self || !self->orgId.get()) co_return;
      const std::string id = *self->orgId.get();
      co_await self->fetchNotifications(id);
    });
  });
  // Runs in the handler itself; handleBackendConfigurationChanged starts its own task.
  observe(AppNotificationName::backendConfigurationChanged, [weak] {
    if (const auto self = weak.lock()) self->handleBackendConfigurationChanged();
  });
  observe(AppNotificationName::activeOrgChanged, [weak] {
    core::spawn(core::mainExecutor(), [weak]() -> core::awaitable<void> {
      const std::shared_ptr<MenuBarViewModel> self = weak.lock();
      if (!self) co_return;
      co_await self->handleActiveOrgChanged();
    });
  });
}

void MenuBarViewModel::handleBackendConfigurationChanged() {
  core::spawn(core::mainExecutor(), [weak = weak_from_this()]() -> core::awaitable<void> {
    std::shared_ptr<MenuBarViewModel> self = weak.lock();
    if (!self) co_return;
    // Resetting before the awaits bumps the generation, so every refresh or feed fetch already in
    // flight drops its results.
    self->resetState();
    const std::shared_ptr<AuthManager> auth = self->collaborators_.authManager;
    // The model is not kept alive across the session check: a model gone meanwhile stops here.
    self.reset();
    // `auth` is a separate strong reference, so the authentication manager stays alive while the
    // model is released.
    co_await auth->handleBackendChange();
    self = weak.lock();
    if (!self) co_return;
    co_await self->refresh();
  });
}

void MenuBarViewModel::resetState() {
  // isCurrent compares against this counter, so every piece of work captured before the bump stops
  // publishing.
  ++generation_;
  orgId = std::nullopt;
  orgSlug = std::nullopt;
  currentAccountId = std::nullopt;
  spaces.set({});
  activeSessions.set({});
  notifications.set({});
  sharedByYouNotifications.set({});
  unreadCount = 0;
}

void MenuBarViewModel::adoptOrganization(std::optional<std::string> id, std::optional<std::string> slug) {
  // Only the id decides: a new slug for the same id keeps the lists and the generation, so fetches
  // in flight may still publish.
  if (id != orgId.get()) {
    ++generation_;
    // The previous organisation's lists would otherwise stay under this one until its fetches
    // succeed, and its items would be acted on in this one's name.
    spaces.set({});
    activeSessions.set({});
    notifications.set({});
    sharedByYouNotifications.set({});
    unreadCount = 0;
  }
  // Both are set even when unchanged, so a slug update alone still lands.
  orgId = std::move(id);
  orgSlug = std::move(slug);
}

bool MenuBarViewModel::isCurrent(std::uint64_t generation, const std::string& id) const {
  // Both parts matter: work captured at generation 3 for "a" fails once adoptOrganization moves to
  // "b" (generation 4), and also if orgId differs while the generation is unchanged.
  return generation == generation_ && orgId.get() == id;
}

core::awaitable<void> MenuBarViewModel::handleActiveOrgChanged() {
  const BridgeManager& bridge = *collaborators_.bridge;
  std::optional<std::string> newId = bridge.activeOrgId.get();
  // Falls back to the id when the page gives no slug, the same rule refresh uses, so the
  // comparison below sees identical values.
  std::optional<std::string> newSlug = bridge.activeOrgSlug.get() ? bridge.activeOrgSlug.get() : newId;
  if (newId == orgId.get() && newSlug == orgSlug.get()) co_return;

  // Unlike adoptOrganization, this also clears currentAccountId; refresh reads it again from the
  // token.
  resetState();
  orgId = newId;
  orgSlug = std::move(newSlug);
  const std::shared_ptr<RealtimeManager> realtime = collaborators_.realtime;
  // Live updates for the old organisation end before the refresh; refresh connects again only when
  // it finishes for the still-current organisation.
  co_await realtime->disconnect();
  // With no organisation on the page the model stays empty and disconnected.
  if (!newId) co_return;
  // The refresh reads the bridge again and finds the organisation already adopted, so it fetches
  // without another reset.
  co_await refresh();
}

}  // namespace pelk
