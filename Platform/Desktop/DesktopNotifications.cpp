/*
 * Posts notifications by calling the freedesktop notification server over a D-Bus connection
 * opened on first use, with GLib's asynchronous calls awaited as coroutines. post() first takes
 * the identifier's turn. takeTurn() either finds no entry in turns_ and creates one, or queues its
 * continuation; TurnRelease's destructor hands the turn to the next queued post or erases the
 * entry. Holding the turn, post() reads the id stored for the identifier, learns once whether the
 * server reads body markup, calls Notify and stores the returned id. mutex_ guards the connection,
 * the markup answer, the ids and the turns, and is never held across an await.
 */
#include "Platform/Desktop/DesktopNotifications.h"

#include <gio/gio.h>

#include <utility>

#include "Platform/Core/GioAsync.h"
#include "Platform/Desktop/NotificationError.h"

namespace pelk::desktop {

namespace {

constexpr const char* serverName = "org.freedesktop.Notifications";
constexpr const char* serverPath = "/org/freedesktop/Notifications";
constexpr const char* notifyMethod = "Notify";
constexpr const char* capabilitiesMethod = "GetCapabilities";
constexpr const char* appName = "Pelk";
constexpr const char* soundName = "message-new-instant";

// D-Bus strings must be UTF-8; a download's file name need not be.
std::string validUTF8(const std::string& text) {
  return core::GChars(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()))).string();
}

// Body markup is a small XML subset: escaping the three special characters shows text as it is.
std::string escapedMarkup(const std::string& text) {
  return core::GChars(g_markup_escape_text(text.data(), static_cast<gssize>(text.size()))).string();
}

}  // namespace

// Hands the identifier's turn on when a post ends, however it ends.
class DesktopNotifications::TurnRelease {
 public:
  // Holds the identifier by reference: it is post's own parameter, which lives in the same
  // coroutine frame as the release.
  TurnRelease(DesktopNotifications& owner, const std::string& identifier) : owner_(owner), identifier_(identifier) {}
  // Runs when post() returns or throws, so a failed post still lets the next one of its identifier
  // go.
  ~TurnRelease() { owner_.passTurn(identifier_); }
  TurnRelease(const TurnRelease&) = delete;
  TurnRelease& operator=(const TurnRelease&) = delete;

 private:
  DesktopNotifications& owner_;
  const std::string& identifier_;
};

std::shared_ptr<DesktopNotifications> DesktopNotifications::shared() {
  // Made on the first call, with no address, so it talks to the session bus.
  static const auto instance = std::make_shared<DesktopNotifications>();
  return instance;
}

DesktopNotifications::DesktopNotifications(std::optional<std::string> busAddress) : busAddress_(std::move(busAddress)) {}

DesktopNotifications::~DesktopNotifications() = default;

core::awaitable<void> DesktopNotifications::takeTurn(const std::string& identifier) {
  {
    std::lock_guard lock(mutex_);
    // No entry means no post of this identifier is under way, so this one takes the turn without
    // suspending.
    if (turns_.try_emplace(identifier).second) co_return;
  }
  // Runs once the coroutine has suspended. The check is repeated under the lock because passTurn
  // may have erased the entry between the two locks.
  auto wait = [this, &identifier](core::TaskContinuation<void> turn) {
    std::unique_lock lock(mutex_);
    auto [entry, first] = turns_.try_emplace(identifier);
    if (first) {
      // The earlier post ended meanwhile.
      lock.unlock();
      // Resumed after unlocking, so the resumed post does not find mutex_ held.
      turn.resume();
      return;
    }
    entry->second.waiting.push_back(std::move(turn));
  };
  co_await core::withContinuation<void>(std::move(wait));
}

void DesktopNotifications::passTurn(const std::string& identifier) {
  std::optional<core::TaskContinuation<void>> next;
  {
    std::lock_guard lock(mutex_);
    const auto entry = turns_.find(identifier);
    if (entry == turns_.end()) return;
    if (entry->second.waiting.empty()) {
      // The last post of the identifier ended; without an entry, the next post takes the turn at
      // once.
      turns_.erase(entry);
      return;
    }
    // The entry stays: the resumed post now holds the turn, and its own release passes it on.
    next.emplace(std::move(entry->second.waiting.front()));
    entry->second.waiting.pop_front();
  }
  next->resume();
}

core::awaitable<GDBusConnection*> DesktopNotifications::connection() {
  {
    std::lock_guard lock(mutex_);
    if (connection_) co_return connection_.get();
  }
  // Points into busAddress_, which is const and lives as long as this object.
  const std::string* address = busAddress_ ? &*busAddress_ : nullptr;
  auto start = [address](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
    if (address) {
      g_dbus_connection_new_for_address(
          address->c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, cancellable, callback, data);
    } else {
      g_bus_get(G_BUS_TYPE_SESSION, cancellable, callback, data);
    }
  };
  // The finish must match the start: a connection made for an address is finished with its own
  // call.
  auto finish = [forAddress = address != nullptr](GObject*, GAsyncResult* result, GError** error) {
    return core::GObjectRef<GDBusConnection>::adopt(forAddress ? g_dbus_connection_new_for_address_finish(result, error)
                                                               : g_bus_get_finish(result, error));
  };
  core::GObjectRef<GDBusConnection> made;
  try {
    made = co_await core::gioAsync<core::GObjectRef<GDBusConnection>>(std::move(start), std::move(finish));
  } catch (const core::GioError& error) {
    throw NotificationError(error.what());
  }
  std::lock_guard lock(mutex_);
  // Another post may have connected meanwhile; the first connection stays.
  if (!connection_) connection_ = std::move(made);
  co_return connection_.get();
}

core::awaitable<core::GVariantRef> DesktopNotifications::call(GDBusConnection* bus, const char* method,
                                                              core::GVariantRef parameters,
                                                              const GVariantType* replyType) {
  GVariant* arguments = parameters.get();
  auto start = [bus, method, arguments, replyType](GCancellable* cancellable, GAsyncReadyCallback callback,
                                                   gpointer data) {
    // The bus name and the interface name are the same string. The -1 time-out takes the
    // connection's default.
    g_dbus_connection_call(bus, serverName, serverPath, serverName, method, arguments, replyType,
                           G_DBUS_CALL_FLAGS_NONE, -1, cancellable, callback, data);
  };
  auto finish = [](GObject* source, GAsyncResult* result, GError** error) {
    return core::GVariantRef::adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error));
  };
  try {
    co_return co_await core::gioAsync<core::GVariantRef>(std::move(start), std::move(finish));
  } catch (const core::GioError& error) {
    // The bus's own message, without GDBus's "GDBus.Error:<name>: " prefix.
    throw NotificationError(error.what());
  }
}

core::awaitable<void> DesktopNotifications::post(std::string identifier, std::string title, std::string body) {
  co_await takeTurn(identifier);
  const TurnRelease release(*this, identifier);

  GDBusConnection* bus = co_await connection();
  // 0 asks the server for a new notification; a stored id asks it to replace that one.
  std::uint32_t replacesId = 0;
  {
    std::lock_guard lock(mutex_);
    if (auto found = notificationIds_.find(identifier); found != notificationIds_.end()) replacesId = found->second;
  }

  const std::string summary = validUTF8(title);
  const bool markup = co_await serverReadsBodyMarkup(bus);
  // Made valid before escaping, since g_markup_escape_text works on UTF-8.
  const std::string text = markup ? escapedMarkup(validUTF8(body)) : validUTF8(body);
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(soundName));
  // Notify's fields in order: application name, id to replace, an empty icon, summary, body, no
  // actions, hints, and -1 for the server's default expiry.
  auto parameters = core::GVariantRef::take(g_variant_new("(susssasa{sv}i)", appName, replacesId, "", summary.c_str(),
                                                          text.c_str(), &actions, &hints, -1));

  const GVariantType* replyType = G_VARIANT_TYPE("(u)");
  const core::GVariantRef reply = co_await call(bus, notifyMethod, std::move(parameters), replyType);
  guint32 id = 0;
  // The server's id for this notification, which the next post of the identifier replaces.
  g_variant_get(reply.get(), "(u)", &id);

  // Declared after `release`, so this lock is let go before passTurn takes mutex_. The id is
  // stored before the next post of the identifier runs.
  std::lock_guard lock(mutex_);
  notificationIds_[identifier] = id;
}

core::awaitable<bool> DesktopNotifications::serverReadsBodyMarkup(GDBusConnection* bus) {
  {
    std::lock_guard lock(mutex_);
    // Asked once; later posts use the stored answer.
    if (bodyMarkup_) co_return *bodyMarkup_;
  }
  bool markup = false;
  try {
    core::GVariantRef noParameters;
    const GVariantType* replyType = G_VARIANT_TYPE("(as)");
    // GetCapabilities takes no arguments, so an empty GVariantRef is passed.
    const core::GVariantRef reply = co_await call(bus, capabilitiesMethod, std::move(noParameters), replyType);
    core::GVariantIterOwner capabilities;
    g_variant_get(reply.get(), "(as)", capabilities.out());
    const gchar* capability = nullptr;
    // "&s" borrows each string from the reply, which lives through the loop.
    while (g_variant_iter_loop(capabilities.get(), "&s", &capability)) {
      if (g_strcmp0(capability, "body-markup") == 0) markup = true;
    }
  } catch (const NotificationError&) {
    // A server that does not answer reads no markup.
  }
  std::lock_guard lock(mutex_);
  // A failed GetCapabilities is stored as false too, so it is not asked again.
  bodyMarkup_ = markup;
  co_return markup;
}

}  // namespace pelk::desktop
