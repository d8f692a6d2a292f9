#pragma once

#include <gio/gio.h>
#include <sigc++/signal.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Core/GLibOwners.h"
#include "Platform/Core/Logger.h"
#include "Platform/Core/Task.h"

namespace pelk::desktop {

// A tray item over the StatusNotifierItem protocol (KDE, Xfce, most panels with an indicator
// area; stock GNOME has no host). The item exports org.kde.StatusNotifierItem at
// "/StatusNotifierItem", owns "org.kde.StatusNotifierItem-PID-N" and registers that name with
// org.kde.StatusNotifierWatcher, asynchronously. Panels restart: whenever the watcher's name
// appears again the item registers again, and until then it waits without error.
//
// Hosts on Wayland (KDE's) call ProvideXdgActivationToken just before Activate or
// SecondaryActivate: the token is kept for that next request alone, and handed on with it.
//
// Thread-safety: main thread only (every GDBus callback arrives on the thread-default main
// context at construction, which must be the main one).
class StatusNotifierItem {
 public:
  struct ToolTip {
    std::string title;
    std::string description;
  };

  // An image for the host: `argb` holds width · height pixels, row by row, each as the bytes
  // alpha, red, green, blue (32-bit ARGB in network byte order, not premultiplied).
  struct Pixmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> argb;

    // From pixels as cairo's ARGB32 images hold them: 32-bit words in the machine's byte order,
    // colour premultiplied by alpha, rows `stride` bytes apart.
    static Pixmap fromPremultipliedARGB32(int width, int height, int stride, const unsigned char* data);

    friend bool operator==(const Pixmap&, const Pixmap&) = default;
  };

  // The host's request, in screen coordinates (0, 0 when the host does not know the position),
  // with the activation token the host provided for it ("" when it gave none). A window shown for
  // the request is presented with the token: on Wayland, without one it may not get the focus.
  using ActivateSignal = sigc::signal<void(int x, int y, const std::string& activationToken)>;

  // Starts exporting on `connection` (held for the item's life). `id` is the item's stable
  // identifier, `title` its human-readable name.
  StatusNotifierItem(GDBusConnection* connection, std::string id, std::string title);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // Setters tell the host through the protocol's change signals, only when the value changes.
  void setIconName(const std::string& name);
  // The icon as a name and as images (one per size, for the host to choose); hosts show the named
  // icon when they find it and the images otherwise. One NewIcon for the pair, when it changes.
  void setIcon(const std::string& name, std::vector<Pixmap> pixmaps);
  void setAttentionIconName(const std::string& name);
  void setOverlayIconName(const std::string& name);
  void setToolTip(const ToolTip& toolTip);
  // "Active" or "NeedsAttention" ("Passive" asks the host to hide the item).
  void setStatus(const std::string& status);
  // A folder the host searches for the icon names before its theme ("" for none).
  void setIconThemePath(const std::string& path);

  const std::string& busName() const noexcept { return busName_; }
  // True from the watcher's acknowledgement of the registration until the watcher goes away.
  bool isRegistered() const noexcept { return registered_; }

  ActivateSignal& activated() noexcept { return activated_; }
  ActivateSignal& secondaryActivated() noexcept { return secondaryActivated_; }
  // Told each time a registration succeeds (the first one and every one after a watcher restart).
  sigc::signal<void()>& registeredSignal() noexcept { return registeredSignal_; }

  static constexpr const char* objectPath = "/StatusNotifierItem";
  static constexpr const char* watcherName = "org.kde.StatusNotifierWatcher";
  static constexpr const char* watcherPath = "/StatusNotifierWatcher";

 private:
  static void onMethodCall(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                           const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                           gpointer self);
  static GVariant* onGetProperty(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                                 const gchar* property, GError** error, gpointer self);
  static void onNameAcquired(GDBusConnection*, const gchar* name, gpointer self);
  static void onNameLost(GDBusConnection*, const gchar* name, gpointer self);
  static void onWatcherAppeared(GDBusConnection*, const gchar* name, const gchar* owner, gpointer self);
  static void onWatcherVanished(GDBusConnection*, const gchar* name, gpointer self);

  GVariant* property(const std::string& name) const;
  void emitSignal(const char* name, GVariant* parameters = nullptr);
  void registerWithWatcher();
  void cancelRegistration();

  const core::Logger log_;
  core::GObjectRef<GDBusConnection> connection_;
  const std::string id_;
  const std::string title_;
  std::string busName_;
  std::string iconName_;
  std::vector<Pixmap> iconPixmaps_;
  std::string attentionIconName_;
  std::string overlayIconName_;
  std::string iconThemePath_;
  std::string status_ = "Active";
  ToolTip toolTip_;
  // From ProvideXdgActivationToken until the next activation request takes it. Never logged.
  std::string activationToken_;

  guint registrationID_ = 0;
  guint ownerID_ = 0;
  guint watcherWatchID_ = 0;
  bool nameOwned_ = false;
  bool watcherPresent_ = false;
  bool registered_ = false;
  // The registration call; cancelled when the item goes away or the watcher vanishes, and from
  // then on touches nothing of the item.
  std::optional<core::Task<void>> registration_;

  ActivateSignal activated_;
  ActivateSignal secondaryActivated_;
  sigc::signal<void()> registeredSignal_;
};

}  // namespace pelk::desktop
