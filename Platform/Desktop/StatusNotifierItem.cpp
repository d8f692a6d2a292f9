/*
 * Exports a tray icon over D-Bus as an org.kde.StatusNotifierItem object at objectPath, under a
 * bus name unique to this process and item, and keeps it registered with the watcher that hosts
 * read. The constructor exports the object, then asks for the name and watches the watcher's name;
 * once the name is owned and the watcher is present, whichever comes second spawns a coroutine on
 * the main executor that calls RegisterStatusNotifierItem. Setters store a value and emit the
 * matching New* signal only when it changed, and hosts then read it back through onGetProperty.
 * Host clicks arrive in onMethodCall and go on to the activation signals with any token sent just
 * before.
 */
#include "Platform/Desktop/StatusNotifierItem.h"

#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <utility>

#include "Platform/Core/Cancellation.h"
#include "Platform/Core/GioAsync.h"
#include "Platform/Core/MainExecutor.h"

namespace pelk::desktop {

namespace {

// The protocol as the hosts (plasmashell, xfce4-panel, waybar, snixembed) read it. There is no
// "Menu" property: the item has no exported menu, so hosts send Activate and ContextMenu instead.
constexpr const char* introspectionXML = R"XML(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>
)XML";

// Used both to find the parsed interface info and as the interface of every emitted signal.
constexpr const char* itemInterface = "org.kde.StatusNotifierItem";

// Returns interface info owned by the parsed node, which is never freed; the function-local static
// makes concurrent first calls parse the XML once.
GDBusInterfaceInfo* interfaceInfo() {
  // Parsed once and kept for the process: the vtable registration needs it for as long as any
  // item is exported.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspectionXML, nullptr);
  return g_dbus_node_info_lookup_interface(node, itemInterface);
}

// A new floating empty a(iiay), for the overlay and attention pixmaps and the tooltip's icon, none
// of which the item sets.
GVariant* emptyPixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// Builds a floating a(iiay) with one (width, height, ARGB bytes) entry per pixmap, in the vector's
// order; an empty vector gives an empty array.
GVariant* pixmapsVariant(const std::vector<StatusNotifierItem::Pixmap>& pixmaps) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (const auto& pixmap : pixmaps) {
    GVariant* bytes =
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.argb.data(), pixmap.argb.size(), sizeof(std::uint8_t));
    // The @ay form takes the ready-made byte array variant as it is, so the builder consumes its
    // floating reference.
    g_variant_builder_add(&builder, "(ii@ay)", gint32(pixmap.width), gint32(pixmap.height), bytes);
  }
  return g_variant_builder_end(&builder);
}

// One number per item of this process: "org.kde.StatusNotifierItem-PID-N".
std::string nextBusName() {
  // Atomic so items made on different threads still get distinct numbers; the pre-increment starts
  // at 1, so the second item of process 4242 owns org.kde.StatusNotifierItem-4242-2.
  static std::atomic<unsigned> counter{0};
  return "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

// Asks the watcher to show the item that owns `busName`.
core::awaitable<void> registerItem(GDBusConnection* connection, const std::string& busName) {
  // start captures this pointer, not the string, so busName must stay alive while the awaited call
  // is under way.
  const char* name = busName.c_str();
  // No reply type is checked, no watcher is auto-started, and the timeout -1 is the connection's
  // default.
  auto start = [connection, name](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
    g_dbus_connection_call(connection, StatusNotifierItem::watcherName, StatusNotifierItem::watcherPath,
                           StatusNotifierItem::watcherName, "RegisterStatusNotifierItem", g_variant_new("(s)", name),
                           nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancellable, callback, data);
  };
  // The reply carries nothing needed: it is adopted and dropped at once, and only the error finish
  // sets matters.
  auto finish = [](GObject* source, GAsyncResult* result, GError** error) {
    core::GVariantRef::adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error));
  };
  co_await core::gioAsync<void>(std::move(start), std::move(finish));
}

}  // namespace

// Exports first, then owns the name, then watches the watcher; every callback gets this with no
// destroy notification, so the destructor must undo each of them.
StatusNotifierItem::StatusNotifierItem(GDBusConnection* connection, std::string id, std::string title)
    : log_("com.pelk.desktop", "StatusNotifierItem"),
      connection_(core::GObjectRef<GDBusConnection>::ref(connection)),
      id_(std::move(id)),
      title_(std::move(title)),
      busName_(nextBusName()) {
  // Static because GDBus uses the vtable for as long as the object is registered; set_property is
  // null as every property is read-only.
  static const GDBusInterfaceVTable vtable = {&StatusNotifierItem::onMethodCall, &StatusNotifierItem::onGetProperty,
                                              nullptr, {}};
  core::GErrorOwner error;
  registrationID_ = g_dbus_connection_register_object(connection_.get(), objectPath, interfaceInfo(), &vtable, this,
                                                      nullptr, error.out());
  // On failure neither the name nor the watcher is asked for, so the item never registers, and
  // registrationID_ 0 makes emitSignal drop every signal.
  if (registrationID_ == 0) {
    log_.error("Cannot export the tray item: %{public}s", std::string(error.message()));
    return;
  }
  ownerID_ = g_bus_own_name_on_connection(connection_.get(), busName_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                          &StatusNotifierItem::onNameAcquired, &StatusNotifierItem::onNameLost, this,
                                          nullptr);
  // GIO reports the watcher's state once at start, appeared if it is on the bus and vanished if
  // not, then each change.
  watcherWatchID_ = g_bus_watch_name_on_connection(connection_.get(), watcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                   &StatusNotifierItem::onWatcherAppeared,
                                                   &StatusNotifierItem::onWatcherVanished, this, nullptr);
}

// Cancels the registration coroutine first, since it captures this, then tears down in the reverse
// order of the constructor; the zero checks cover a constructor that stopped after a failed
// export.
StatusNotifierItem::~StatusNotifierItem() {
  cancelRegistration();
  if (watcherWatchID_ != 0) g_bus_unwatch_name(watcherWatchID_);
  if (ownerID_ != 0) g_bus_unown_name(ownerID_);
  if (registrationID_ != 0) g_dbus_connection_unregister_object(connection_.get(), registrationID_);
}

void StatusNotifierItem::setIconName(const std::string& name) {
  if (name == iconName_) return;
  iconName_ = name;
  emitSignal("NewIcon");
}

void StatusNotifierItem::setIcon(const std::string& name, std::vector<Pixmap> pixmaps) {
  // A new name or new pixmaps each warrant NewIcon; an unchanged pair sends nothing.
  if (name == iconName_ && pixmaps == iconPixmaps_) return;
  iconName_ = name;
  iconPixmaps_ = std::move(pixmaps);
  emitSignal("NewIcon");
}

StatusNotifierItem::Pixmap StatusNotifierItem::Pixmap::fromPremultipliedARGB32(int width, int height, int stride,
                                                                               const unsigned char* data) {
  Pixmap pixmap;
  // Null data, a non-positive size or a stride shorter than a row of 4-byte pixels yields the
  // default Pixmap with no bytes.
  if (!data || width <= 0 || height <= 0 || stride < width * 4) return pixmap;
  pixmap.width = width;
  pixmap.height = height;
  // Computed in size_t so width times height times 4 cannot overflow int.
  pixmap.argb.reserve(std::size_t(pixmap.width) * pixmap.height * 4);
  for (int y = 0; y < pixmap.height; ++y) {
    const unsigned char* row = data + std::ptrdiff_t(y) * stride;
    for (int x = 0; x < pixmap.width; ++x) {
      std::uint32_t pixel = 0;
      // Cairo's ARGB32 pixels are native-endian 32-bit words, so the word read here has alpha in
      // its top byte on any byte order; memcpy reads it at any alignment the stride gives.
      std::memcpy(&pixel, row + std::ptrdiff_t(x) * 4, sizeof pixel);
      const unsigned alpha = pixel >> 24;
      // Cairo keeps colour multiplied by alpha; hosts expect it straight.
      const auto straight = [alpha](unsigned channel) {
        // Rounds to nearest when undoing premultiplication: alpha 128 and stored channel 64 give
        // (64*255+64)/128 = 128; alpha 0 gives 0 and avoids dividing by zero.
        return std::uint8_t(alpha == 0 ? 0 : (channel * 255 + alpha / 2) / alpha);
      };
      // Bytes go out as alpha, red, green, blue in that order on any machine, the big-endian ARGB
      // the protocol's pixmaps carry.
      pixmap.argb.push_back(std::uint8_t(alpha));
      pixmap.argb.push_back(straight((pixel >> 16) & 0xff));
      pixmap.argb.push_back(straight((pixel >> 8) & 0xff));
      pixmap.argb.push_back(straight(pixel & 0xff));
    }
  }
  return pixmap;
}

void StatusNotifierItem::setAttentionIconName(const std::string& name) {
  if (name == attentionIconName_) return;
  attentionIconName_ = name;
  emitSignal("NewAttentionIcon");
}

void StatusNotifierItem::setOverlayIconName(const std::string& name) {
  if (name == overlayIconName_) return;
  overlayIconName_ = name;
  emitSignal("NewOverlayIcon");
}

void StatusNotifierItem::setToolTip(const ToolTip& toolTip) {
  // Only title and description are compared, the two texts property() sends in the ToolTip.
  if (toolTip.title == toolTip_.title && toolTip.description == toolTip_.description) return;
  toolTip_ = toolTip;
  emitSignal("NewToolTip");
}

void StatusNotifierItem::setStatus(const std::string& status) {
  if (status == status_) return;
  status_ = status;
  // NewStatus is the one signal that carries its value, the new status; the others make hosts read
  // the property again.
  emitSignal("NewStatus", g_variant_new("(s)", status_.c_str()));
}

void StatusNotifierItem::setIconThemePath(const std::string& path) {
  if (path == iconThemePath_) return;
  iconThemePath_ = path;
  // The protocol has no signal of its own for the path; hosts read it again with the icon.
  emitSignal("NewIcon");
}

void StatusNotifierItem::emitSignal(const char* name, GVariant* parameters) {
  // Not exported: the parameters are taken and dropped so a floating variant passed in does not
  // leak.
  if (registrationID_ == 0) {
    core::GVariantRef::take(parameters);  // dropped unsent
    return;
  }
  g_dbus_connection_emit_signal(connection_.get(), nullptr, objectPath, itemInterface, name, parameters, nullptr);
}

// Returns a new floating variant for each known property, or null for any other name, which
// onGetProperty turns into an UnknownProperty error; fixed answers are Category ApplicationStatus,
// WindowId 0, no attention movie, no overlay or attention pixmaps, and ItemIsMenu false.
GVariant* StatusNotifierItem::property(const std::string& name) const {
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(id_.c_str());
  if (name == "Title") return g_variant_new_string(title_.c_str());
  if (name == "Status") return g_variant_new_string(status_.c_str());
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconThemePath") return g_variant_new_string(iconThemePath_.c_str());
  if (name == "IconName") return g_variant_new_string(iconName_.c_str());
  if (name == "OverlayIconName") return g_variant_new_string(overlayIconName_.c_str());
  if (name == "AttentionIconName") return g_variant_new_string(attentionIconName_.c_str());
  if (name == "AttentionMovieName") return g_variant_new_string("");
  if (name == "IconPixmap") return pixmapsVariant(iconPixmaps_);
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return emptyPixmaps();
  if (name == "ToolTip") {
    // The tooltip's icon is left empty, by name and by pixmaps; only its title and description are
    // filled.
    return g_variant_new("(s@a(iiay)ss)", "", emptyPixmaps(), toolTip_.title.c_str(), toolTip_.description.c_str());
  }
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  return nullptr;
}

void StatusNotifierItem::onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                                      gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  const std::string name = method;
  // The host sends the token just before the request it belongs to; it is kept until the next
  // method call takes it.
  if (name == "ProvideXdgActivationToken") {
    const gchar* token = nullptr;
    g_variant_get(parameters, "(&s)", &token);
    self->activationToken_ = token;
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  // A token is for the one request that follows it, whichever that is.
  const std::string token = std::exchange(self->activationToken_, {});
  // The click position and the token, possibly empty, go to the handlers of the matching signal.
  if (name == "Activate" || name == "SecondaryActivate") {
    gint32 x = 0;
    gint32 y = 0;
    g_variant_get(parameters, "(ii)", &x, &y);
    // Answered before the handlers run, so a handler that takes long does not hold the host's
    // call.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    (name == "Activate" ? self->activated_ : self->secondaryActivated_).emit(x, y, token);
    return;
  }
  // No context menu and no scroll action: answered so hosts do not wait for a time-out.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* StatusNotifierItem::onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                            const gchar* name, GError** error, gpointer data) {
  GVariant* value = static_cast<StatusNotifierItem*>(data)->property(name);
  // An unknown name gets a D-Bus error and null, the form GDBus expects for a failed read.
  if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
  return value;
}

void StatusNotifierItem::onNameAcquired(GDBusConnection*, const gchar*, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  self->nameOwned_ = true;
  // Registration waits for both the name and the watcher; this is the second of the two when the
  // watcher is already there.
  if (self->watcherPresent_) self->registerWithWatcher();
}

void StatusNotifierItem::onNameLost(GDBusConnection*, const gchar* name, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  // GIO also calls this when the name could not be had at all; nameOwned_ is still false then, so
  // only the loss of a name once held is logged.
  if (self->nameOwned_) self->log_.error("Lost the tray item's bus name %{public}s", std::string(name));
  self->nameOwned_ = false;
  self->registered_ = false;
}

void StatusNotifierItem::onWatcherAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  self->watcherPresent_ = true;
  // Registers again each time a watcher returns, since a new watcher does not know the item.
  if (self->nameOwned_) self->registerWithWatcher();
}

void StatusNotifierItem::onWatcherVanished(GDBusConnection*, const gchar*, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  // GIO reports vanished at start when no watcher is on the bus; wasPresent keeps that first
  // report out of the log.
  const bool wasPresent = self->watcherPresent_;
  self->watcherPresent_ = false;
  self->registered_ = false;
  // An attempt made with the watcher that left is of no use, so it is cancelled.
  self->cancelRegistration();
  if (wasPresent) self->log_.info("Tray watcher went away; waiting for it to return");
}

// Does nothing when no registration is under way; cancel() asks the coroutine to stop and reset()
// drops the handle.
void StatusNotifierItem::cancelRegistration() {
  if (registration_) registration_->cancel();
  registration_.reset();
}

void StatusNotifierItem::registerWithWatcher() {
  // One attempt runs at a time: a watcher that returns cancels the attempt made for the one
  // before.
  cancelRegistration();
  // The coroutine captures this, which the destructor and onWatcherVanished cover by cancelling
  // it, plus its own reference to the connection and a copy of the bus name.
  registration_ = core::spawn(core::mainExecutor(), [this, connection = connection_.share(),
                                                     name = busName_]() -> core::awaitable<void> {
    try {
      co_await registerItem(connection.get(), name);
    } catch (const core::CancellationError&) {
      co_return;  // the item is gone or the watcher left
    } catch (const core::GioError& error) {
      // A GIO error that comes with the coroutine already cancelled belongs to the cancellation,
      // not a failure to log.
      if (core::isCancelled()) co_return;
      log_.error("Tray registration failed: %{public}s", std::string(error.what()));
      co_return;
    }
    // The answer may have come just before the item went or the watcher left.
    if (core::isCancelled()) co_return;
    // Only a completed, uncancelled call marks the item registered and tells registeredSignal_'s
    // handlers.
    registered_ = true;
    log_.info("Tray item registered");
    registeredSignal_.emit();
  });
}

}  // namespace pelk::desktop
