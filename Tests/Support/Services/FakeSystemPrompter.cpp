/*
 * Plays gnome-keyring's system prompter on a private session-bus connection. The constructor
 * registers the Prompter interface and waits until the bus name is owned, and onCall then serves
 * the keyring's calls from the main loop. BeginPrompting opens a Dialog keyed by callback path and
 * sends the first PromptReady. PerformPrompt records the question and answers it at once as mode_
 * says, or keeps it in open_, and StopPrompting drops the dialog. Every PromptReady goes out
 * through reply, carrying gcr's secret exchange.
 */
#include "Tests/Support/Services/FakeSystemPrompter.h"

// gcr's base library marks its whole API so; the secret exchange has been stable since gcr 3.4.
#define GCR_API_SUBJECT_TO_CHANGE
#include <gcr/gcr-base.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/SessionBusConnection.h"

namespace pelk::test {

namespace {

constexpr const char* prompterName = "org.gnome.keyring.SystemPrompter";
constexpr const char* prompterPath = "/org/gnome/keyring/Prompter";
constexpr const char* callbackInterface = "org.gnome.keyring.internal.Prompter.Callback";

// The constructor registers node_->interfaces[0], this sole interface, and onCall reads each
// call's parameters with the signatures declared here.
constexpr const char* introspection = R"XML(
<node>
  <interface name="org.gnome.keyring.internal.Prompter">
    <method name="BeginPrompting"><arg name="callback" type="o" direction="in"/></method>
    <method name="PerformPrompt">
      <arg name="callback" type="o" direction="in"/><arg name="type" type="s" direction="in"/>
      <arg name="properties" type="a{sv}" direction="in"/><arg name="exchange" type="s" direction="in"/>
    </method>
    <method name="StopPrompting"><arg name="callback" type="o" direction="in"/></method>
  </interface>
</node>)XML";

// Answers BeginPrompting with a D-Bus error instead of a return, so no dialog is made and no
// PromptReady follows.
void refuse(GDBusMethodInvocation* invocation) {
  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                             "No one is there to answer");
}

// Takes what `properties` (a{sv}, only the texts that changed) says into `dialog`.
void update(FakeSystemPrompter::Question& dialog, GVariant* properties) {
  // Unlisted keys, and listed keys of another type, are skipped, and a field this call does not
  // name keeps its earlier value, so `dialog` builds up the texts over a request's questions;
  // g_variant_iter_loop frees each value on the next pass.
  GVariantIter iter;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_iter_init(&iter, properties);
  while (g_variant_iter_loop(&iter, "{&sv}", &key, &value)) {
    const auto text = [&](std::string& field) {
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) field = g_variant_get_string(value, nullptr);
    };
    if (g_strcmp0(key, "title") == 0) {
      text(dialog.title);
    } else if (g_strcmp0(key, "message") == 0) {
      text(dialog.message);
    } else if (g_strcmp0(key, "description") == 0) {
      text(dialog.description);
    } else if (g_strcmp0(key, "password-new") == 0 && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
      dialog.newPassword = g_variant_get_boolean(value);
    }
  }
}

}  // namespace

FakeSystemPrompter::FakeSystemPrompter(Mode mode, std::string password) : mode_(mode), password_(std::move(password)) {
  connection_ = core::GObjectRef<GDBusConnection>::adopt(newSessionBusConnection());
  if (!connection_) throw std::runtime_error("no session bus");
  node_.reset(g_dbus_node_info_new_for_xml(introspection, nullptr));
  static const GDBusInterfaceVTable vtable = {&FakeSystemPrompter::onCall, nullptr, nullptr, {}};
  registration_ = g_dbus_connection_register_object(connection_.get(), prompterPath, node_->interfaces[0], &vtable,
                                                    this, nullptr, nullptr);
  owner_ = g_bus_own_name_on_connection(
      connection_.get(), prompterName, G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakeSystemPrompter*>(self)->owned_ = true; },
      nullptr, this, nullptr);
  // The name-acquired callback only sets owned_; running the main loop until it has means calls to
  // the name reach this object once the constructor returns.
  if (!iterateMainUntil([&] { return owned_; })) throw std::runtime_error("the prompter never owned its name");
}

FakeSystemPrompter::~FakeSystemPrompter() {
  // The name and object go first, and the flush sends their release and any PromptReady still
  // queued before the connection is dropped.
  g_bus_unown_name(owner_);
  g_dbus_connection_unregister_object(connection_.get(), registration_);
  g_dbus_connection_flush_sync(connection_.get(), nullptr, nullptr);
}

void FakeSystemPrompter::setMode(Mode mode, std::string password) {
  mode_ = mode;
  password_ = std::move(password);
}

void FakeSystemPrompter::cancelDialog() {
  if (!open_) return;
  // open_ is emptied before replying, so a second cancel or answer for the same question does
  // nothing.
  const OpenQuestion question = *std::exchange(open_, std::nullopt);
  reply(question, "no", nullptr);
}

void FakeSystemPrompter::answerDialog(const std::string& password) {
  if (!open_) return;
  const OpenQuestion question = *std::exchange(open_, std::nullopt);
  // Only a password question carries the password; an open confirmation gets a plain "yes".
  reply(question, "yes", question.type == "password" ? &password : nullptr);
}

void FakeSystemPrompter::reply(const OpenQuestion& question, const char* response, const std::string* password) {
  // The first message of the exchange goes with the first "ready"; a typed password goes sealed
  // with the answer. An answer without a password carries nothing.
  std::string exchange;
  const auto dialog = dialogs_.find(question.callback);
  // A dialog without an exchange (never made, or dropped when the keyring's half failed) replies
  // with an empty exchange string.
  if (dialog != dialogs_.end() && dialog->second.exchange) {
    GcrSecretExchange* secrets = dialog->second.exchange.get();
    const core::GChars message(question.type.empty() ? gcr_secret_exchange_begin(secrets)
                               : password             ? gcr_secret_exchange_send(secrets, password->c_str(), -1)
                                                      : nullptr);
    exchange = message.string();
  }
  // As gcr's dialog, it tells how strong a typed password is (0 for a blank one): gnome-keyring
  // asks to confirm a new keyring's password of strength 0 ("Store passwords unencrypted?"). gcr's
  // prompter sends each property's value wrapped in a second variant.
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  // Example: an empty password sends password-strength 0 and any other sends 1; replies with no
  // password send an empty map.
  if (password) {
    g_variant_builder_add(&properties, "{sv}", "password-strength",
                          g_variant_new_variant(g_variant_new_int32(password->empty() ? 0 : 1)));
  }
  g_dbus_connection_call(connection_.get(), question.caller.c_str(), question.callback.c_str(), callbackInterface,
                         "PromptReady", g_variant_new("(sa{sv}s)", response, &properties, exchange.c_str()), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

void FakeSystemPrompter::onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<FakeSystemPrompter*>(data);
  const std::string caller = g_dbus_method_invocation_get_sender(invocation);
  if (g_strcmp0(method, "BeginPrompting") == 0) {
    // Counted before the mode is looked at, so refused requests count too.
    ++self->requests_;
    if (self->mode_ == Mode::refuse) {
      refuse(invocation);
      return;
    }
    const gchar* path = nullptr;
    g_variant_get(parameters, "(&o)", &path);
    const std::string callback = path;
    Dialog dialog;
    dialog.exchange = core::GObjectRef<GcrSecretExchange>::adopt(gcr_secret_exchange_new(nullptr));
    // A second BeginPrompting on the same path replaces its dialog, with a new exchange and
    // passwordsTyped back at 0.
    self->dialogs_[callback] = std::move(dialog);
    // The method return goes out before the first PromptReady.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Ready for the question: the keyring asks it with PerformPrompt.
    self->reply(OpenQuestion{caller, callback, {}}, "", nullptr);
    return;
  }
  if (g_strcmp0(method, "PerformPrompt") == 0) {
    const gchar* path = nullptr;
    const gchar* type = nullptr;
    const gchar* exchange = nullptr;
    GVariant* properties = nullptr;
    g_variant_get(parameters, "(&o&s@a{sv}&s)", &path, &type, &properties, &exchange);
    const auto owned = core::GVariantRef::adopt(properties);
    // operator[] makes an empty Dialog, with no exchange, for a path BeginPrompting never opened.
    Dialog& dialog = self->dialogs_[path];
    update(dialog.texts, properties);
    dialog.texts.type = type;
    self->questions_.push_back(dialog.texts);  // the dialog is up
    // The keyring's half of the exchange; without it no password could be sealed for it.
    if (dialog.exchange && !gcr_secret_exchange_receive(dialog.exchange.get(), exchange)) dialog.exchange.reset();
    OpenQuestion question{caller, path, type};
    g_dbus_method_invocation_return_value(invocation, nullptr);
    switch (self->mode_) {
      case Mode::answer:
        if (question.type != "password") {
          self->reply(question, "yes", nullptr);
        } else if (dialog.passwordsTyped++ == 0) {
          self->reply(question, "yes", &self->password_);
        } else {
          self->reply(question, "no", nullptr);  // asked again: the password was wrong
        }
        break;
      case Mode::cancel:
        self->reply(question, "no", nullptr);
        break;
      // refuse is reached here only when setMode changed it after a request began; the question is
      // kept like leaveOpen, replacing any question left open before.
      case Mode::refuse:
      case Mode::leaveOpen:
        self->open_ = std::move(question);  // stays unanswered
        break;
    }
    return;
  }
  if (g_strcmp0(method, "StopPrompting") == 0) {
    ++self->stopped_;
    const gchar* path = nullptr;
    g_variant_get(parameters, "(&o)", &path);
    self->dialogs_.erase(path);
    // Once its request has ended, an open question can no longer be answered: answerDialog and
    // cancelDialog then do nothing.
    if (self->open_ && self->open_->callback == path) self->open_.reset();
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace pelk::test
