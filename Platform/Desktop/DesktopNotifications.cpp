#include "Platform/Desktop/DesktopNotifications.h"

#include <gio/gio.h>

#include "Platform/Core/TaskContinuation.h"
#include "Platform/Desktop/NotificationError.h"

namespace pelk::desktop {

namespace {

constexpr const char* serverName = "org.freedesktop.Notifications";
constexpr const char* serverPath = "/org/freedesktop/Notifications";
constexpr const char* appName = "Pelk";
constexpr const char* soundName = "message-new-instant";

// The bus's own message, without GDBus's "GDBus.Error:<name>: " prefix.
std::exception_ptr notificationError(GError* error) {
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  auto exception = std::make_exception_ptr(NotificationError(error->message));
  g_error_free(error);
  return exception;
}

// D-Bus strings must be UTF-8; a download's file name need not be.
std::string validUTF8(const std::string& text) {
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string copy(valid);
  g_free(valid);
  return copy;
}

// Body markup is a small XML subset: escaping the three special characters shows text as it is.
std::string escapedMarkup(const std::string& text) {
  gchar* escaped = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
  std::string copy(escaped);
  g_free(escaped);
  return copy;
}

using ConnectionContinuation = core::TaskContinuation<GDBusConnection*>;
using CapabilitiesContinuation = core::TaskContinuation<bool>;
using IdContinuation = core::TaskContinuation<std::uint32_t>;

void connected(GObject*, GAsyncResult* result, gpointer data, bool forAddress) {
  auto* continuation = static_cast<ConnectionContinuation*>(data);
  GError* error = nullptr;
  GDBusConnection* connection =
      forAddress ? g_dbus_connection_new_for_address_finish(result, &error) : g_bus_get_finish(result, &error);
  if (connection) {
    continuation->resume(connection);
  } else {
    continuation->resumeThrowing(notificationError(error));
  }
  delete continuation;
}

void answered(GObject* source, GAsyncResult* result, gpointer data) {
  auto* continuation = static_cast<IdContinuation*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) {
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    continuation->resume(id);
  } else {
    continuation->resumeThrowing(notificationError(error));
  }
  delete continuation;
}

void capabilitiesAnswered(GObject* source, GAsyncResult* result, gpointer data) {
  auto* continuation = static_cast<CapabilitiesContinuation*>(data);
  bool markup = false;
  if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr)) {
    GVariantIter* capabilities = nullptr;
    g_variant_get(reply, "(as)", &capabilities);
    const gchar* capability = nullptr;
    while (g_variant_iter_loop(capabilities, "&s", &capability)) {
      if (g_strcmp0(capability, "body-markup") == 0) markup = true;
    }
    g_variant_iter_free(capabilities);
    g_variant_unref(reply);
  }
  continuation->resume(markup);
  delete continuation;
}

}  // namespace

std::shared_ptr<DesktopNotifications> DesktopNotifications::shared() {
  static const auto instance = std::make_shared<DesktopNotifications>();
  return instance;
}

DesktopNotifications::DesktopNotifications(std::optional<std::string> busAddress) : busAddress_(std::move(busAddress)) {}

DesktopNotifications::~DesktopNotifications() {
  if (connection_) g_object_unref(connection_);
}

core::awaitable<GDBusConnection*> DesktopNotifications::connection() {
  {
    std::lock_guard lock(mutex_);
    if (connection_) co_return connection_;
  }
  // Captures are plain pointers: g++ 12 mis-moves class objects captured into lambdas made inside
  // a coroutine.
  const std::string* address = busAddress_ ? &*busAddress_ : nullptr;
  GDBusConnection* made = co_await core::withContinuation<GDBusConnection*>([address](ConnectionContinuation resume) {
    auto* boxed = new ConnectionContinuation(std::move(resume));
    if (address) {
      g_dbus_connection_new_for_address(
          address->c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, [](GObject* o, GAsyncResult* r, gpointer d) { connected(o, r, d, true); }, boxed);
    } else {
      g_bus_get(G_BUS_TYPE_SESSION, nullptr, [](GObject* o, GAsyncResult* r, gpointer d) { connected(o, r, d, false); },
                boxed);
    }
  });
  std::lock_guard lock(mutex_);
  if (connection_) {
    // Another post connected meanwhile; keep the first connection.
    g_object_unref(made);
  } else {
    connection_ = made;
  }
  co_return connection_;
}

core::awaitable<void> DesktopNotifications::post(std::string identifier, std::string title, std::string body) {
  GDBusConnection* bus = co_await connection();
  std::uint32_t replacesId = 0;
  {
    std::lock_guard lock(mutex_);
    if (auto found = notificationIds_.find(identifier); found != notificationIds_.end()) replacesId = found->second;
  }

  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(soundName));
  const std::string summary = validUTF8(title);
  const bool markup = co_await serverReadsBodyMarkup(bus);
  const std::string text = markup ? escapedMarkup(validUTF8(body)) : validUTF8(body);
  GVariant* parameters = g_variant_new("(susssasa{sv}i)", appName, replacesId, "", summary.c_str(), text.c_str(),
                                       &actions, &hints, -1);

  const std::uint32_t id = co_await core::withContinuation<std::uint32_t>([bus, parameters](IdContinuation resume) {
    g_dbus_connection_call(bus, serverName, serverPath, serverName, "Notify", parameters, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, answered, new IdContinuation(std::move(resume)));
  });

  std::lock_guard lock(mutex_);
  notificationIds_[identifier] = id;
}

core::awaitable<bool> DesktopNotifications::serverReadsBodyMarkup(GDBusConnection* bus) {
  {
    std::lock_guard lock(mutex_);
    if (bodyMarkup_) co_return *bodyMarkup_;
  }
  const bool markup = co_await core::withContinuation<bool>([bus](CapabilitiesContinuation resume) {
    g_dbus_connection_call(bus, serverName, serverPath, serverName, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, capabilitiesAnswered,
                           new CapabilitiesContinuation(std::move(resume)));
  });
  std::lock_guard lock(mutex_);
  bodyMarkup_ = markup;
  co_return markup;
}

}  // namespace pelk::desktop
