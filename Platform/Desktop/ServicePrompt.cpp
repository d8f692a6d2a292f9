#include "Platform/Desktop/ServicePrompt.h"

#include <string>
#include <utility>

#include "Platform/Core/GLibOwners.h"
#include "Platform/Desktop/SecretStore.h"

namespace pelk::desktop {

namespace {

constexpr const char* promptInterface = "org.freedesktop.Secret.Prompt";
// How long a cancelled prompt waits for the service to take its question back; a service that
// does not answer that must not hold up a quit, whose wait for the changes counts on this bound.
constexpr int dismissTimeoutMs = static_cast<int>(SecretStore::questionWithdrawalWait.count());

// Marks a task that ended because its cancellable was cancelled (its task data; see cancelled()).
gpointer cancelledMark() { return GINT_TO_POINTER(1); }

// What a finished prompt hands its caller through the GTask.
struct Outcome {
  GVariant* value = nullptr;
  bool dismissed = false;
  static void free(gpointer data) {
    auto* outcome = static_cast<Outcome*>(data);
    if (outcome->value) g_variant_unref(outcome->value);
    delete outcome;
  }
};

// One prompt under way, on the thread and main context that started it. It ends once: with the
// first of its answer, the service's exit or a cancellation, and only once the reply to the
// Prompt call has come (the call gets the cancellable, and a service that left makes the bus
// answer at once) and, for a cancelled one, the reply to its Dismiss, so that nothing of it is
// left queued on a context its caller may stop iterating (libsecret's blocking calls iterate one
// of their own only until they are done), and a caller told "cancelled" knows the question is
// gone from the screen. The signal subscriptions carry no destroy notification for the same
// reason: GDBus never calls a subscription's callback once it is gone.
//
// A cancelled prompt goes on listening for its answer until the service has answered the
// Dismiss: the service sends what it did before that reply, so a Completed signal that comes
// first is the user's answer given just as the question was taken back, and the service acted on
// it. An answer that was not "dismissed" then wins over the cancellation: the service kept what
// the question was for.
class Run {
 public:
  Run(GTask* task, GDBusConnection* bus, std::string serviceName, std::string owner, std::string path,
      const GVariantType* returnType)
      : task_(task),
        bus_(core::GObjectRef<GDBusConnection>::ref(bus)),
        serviceName_(std::move(serviceName)),
        owner_(std::move(owner)),
        path_(std::move(path)),
        returnType_(returnType ? g_variant_type_copy(returnType) : nullptr) {}
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  ~Run() {
    if (returnType_) g_variant_type_free(returnType_);
    if (outcome_) Outcome::free(outcome_);
    if (error_) g_error_free(error_);
    if (task_) g_object_unref(task_);
  }

  // Takes itself over: it deletes itself once it has reported.
  void start(GCancellable* cancellable) {
    // Subscribed before the question is asked, so that neither its answer nor the service's
    // exit can come unseen.
    completed_ = g_dbus_connection_signal_subscribe(bus_.get(), owner_.c_str(), promptInterface, "Completed",
                                                    path_.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Run::onCompleted,
                                                    this, nullptr);
    ownerChanged_ = g_dbus_connection_signal_subscribe(
        bus_.get(), "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
        serviceName_.c_str(), G_DBUS_SIGNAL_FLAGS_NONE, &Run::onOwnerChanged, this, nullptr);
    if (cancellable) {
      cancellable_ = core::GObjectRef<GCancellable>::ref(cancellable);
      // Nothing to do but to be there: end() waits out a cancellation under way on another thread
      // by disconnecting it (see end()). Connected as a plain handler: g_cancellable_connect
      // connects nothing to a cancellable already cancelled, also while that cancellation is
      // still being announced (the question was put just as it came), and there would then be
      // nothing to wait with.
      emissionGuard_ = g_signal_connect(cancellable, "cancelled", G_CALLBACK(+[](GCancellable*, gpointer) {}), nullptr);
      cancelledSource_ = g_cancellable_source_new(cancellable);
      // A cancellable source calls a GCancellableSourceFunc, whose first argument is the cancellable.
      GCancellableSourceFunc onCancelled = &Run::onCancelled;
      g_source_set_callback(cancelledSource_, G_SOURCE_FUNC(onCancelled), this, nullptr);
      g_source_attach(cancelledSource_, g_main_context_get_thread_default());
    }
    // No window of ours to put the dialog over: the service places it. No time-out: a service
    // may answer the call only once its user has answered the question, which is waited for.
    awaitingReply_ = true;
    g_dbus_connection_call(bus_.get(), owner_.c_str(), path_.c_str(), promptInterface, "Prompt",
                           g_variant_new("(s)", ""), G_VARIANT_TYPE("()"), G_DBUS_CALL_FLAGS_NO_AUTO_START, G_MAXINT,
                           cancellable, &Run::onPromptReply, this);
  }

 private:
  static void onCompleted(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer data) {
    auto* self = static_cast<Run*>(data);
    if (self->ended() && !self->awaitingDismiss_) return;
    Outcome* outcome = nullptr;
    GError* error = nullptr;
    self->read(parameters, outcome, error);
    if (self->awaitingDismiss_) {
      // Taken back, but answered first: a "yes" the service acted on is the end; anything else
      // leaves the prompt cancelled. Reported once the Dismiss is answered, as any cancellation.
      if (outcome && !outcome->dismissed) {
        g_clear_error(&self->error_);
        self->cancelled_ = false;
        self->outcome_ = std::exchange(outcome, nullptr);
      }
      if (outcome) Outcome::free(outcome);
      if (error) g_error_free(error);
      self->stopListening();
      return;
    }
    self->outcome_ = outcome;
    self->error_ = error;
    self->end();
  }

  // The end a Completed signal with `parameters` stands for: an outcome, or an error. The service
  // has ended its question either way: waiting on would wait for nothing.
  void read(GVariant* parameters, Outcome*& outcome, GError*& error) const {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bv)"))) {
      error = g_error_new(SECRET_ERROR, SECRET_ERROR_PROTOCOL, "The prompt completed with a %s, not a (bv)",
                          g_variant_get_type_string(parameters));
      return;
    }
    gboolean dismissed = FALSE;
    GVariant* result = nullptr;
    g_variant_get(parameters, "(bv)", &dismissed, &result);
    const core::GVariantRef value = core::GVariantRef::adopt(result);
    if (dismissed) {
      outcome = new Outcome{ServicePrompt::dismissedValue(returnType_), true};
    } else if (returnType_ && !g_variant_is_of_type(value.get(), returnType_)) {
      error = g_error_new(SECRET_ERROR, SECRET_ERROR_PROTOCOL, "The prompt answered a %s, not a %.*s",
                          g_variant_get_type_string(value.get()),
                          static_cast<int>(g_variant_type_get_string_length(returnType_)),
                          g_variant_type_peek_string(returnType_));
    } else {
      outcome = new Outcome{g_variant_ref(value.get()), false};
    }
  }

  static void onOwnerChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                             GVariant* parameters, gpointer data) {
    auto* self = static_cast<Run*>(data);
    const gchar* name = nullptr;
    const gchar* oldOwner = nullptr;
    const gchar* newOwner = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &name, &oldOwner, &newOwner);
    if (self->ended() || self->serviceName_ != name || self->owner_ == newOwner) return;
    self->error_ = g_error_new_literal(G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER,
                                       "The Secret Service left the bus while its question was open");
    self->end();
  }

  static gboolean onCancelled(GCancellable*, gpointer data) {
    static_cast<Run*>(data)->cancel();
    return G_SOURCE_REMOVE;
  }

  static void onPromptReply(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Run*>(data);
    core::GErrorOwner error;
    const auto reply = core::GVariantRef::adopt(
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    self->awaitingReply_ = false;
    // Success only says the question is asked: the answer comes as the Completed signal. A
    // refused call ends the prompt: nothing is listened to for it any more. A call cancelled
    // before its reply came may have put the question up all the same: it is taken back.
    if (!reply && !self->ended()) {
      if (error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        self->cancel();
        return;
      }
      self->error_ = error.release();
      self->end();
      return;
    }
    self->report();
  }

  static void onDismissReply(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Run*>(data);
    // Whatever the service answers, the prompt is over for the caller.
    const auto reply =
        core::GVariantRef::adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
    self->awaitingDismiss_ = false;
    self->stopListening();
    self->report();
  }

  // Ends the prompt as cancelled, and asks the service to take the question back.
  void cancel() {
    if (ended()) return;
    awaitingDismiss_ = true;
    g_dbus_connection_call(bus_.get(), owner_.c_str(), path_.c_str(), promptInterface, "Dismiss", nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, dismissTimeoutMs, nullptr, &Run::onDismissReply, this);
    error_ = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "The prompt was cancelled");
    cancelled_ = true;
    end();
  }

  bool ended() const noexcept { return outcome_ || error_; }

  // The prompt has its end: nothing more is listened to, but for an answer that may still come
  // before the service's reply to a Dismiss.
  void end() {
    if (!awaitingDismiss_) stopListening();
    if (ownerChanged_) g_dbus_connection_signal_unsubscribe(bus_.get(), std::exchange(ownerChanged_, 0));
    if (cancelledSource_) {
      // GLib 2.74 leaks a cancellable source let go while its cancellable's cancellation is still
      // being announced on another thread (a quit taking the questions back, whose announcement
      // woke this one): disconnecting waits until that announcement is over.
      g_cancellable_disconnect(cancellable_.get(), std::exchange(emissionGuard_, 0));
      g_source_destroy(cancelledSource_);
      g_source_unref(std::exchange(cancelledSource_, nullptr));
    }
    report();
  }

  void stopListening() {
    if (completed_) g_dbus_connection_signal_unsubscribe(bus_.get(), std::exchange(completed_, 0));
  }

  // Reports the end once the replies to the Prompt call and to a Dismiss are in, and deletes
  // itself; the caller's callback runs last, when nothing of this is touched any more.
  void report() {
    if (awaitingReply_ || awaitingDismiss_ || !ended()) return;
    GTask* task = std::exchange(task_, nullptr);
    Outcome* outcome = std::exchange(outcome_, nullptr);
    GError* error = std::exchange(error_, nullptr);
    if (cancelled_) g_task_set_task_data(task, cancelledMark(), nullptr);
    delete this;
    if (outcome) {
      g_task_return_pointer(task, outcome, &Outcome::free);
    } else {
      g_task_return_error(task, error);
    }
    g_object_unref(task);
  }

  GTask* task_;
  const core::GObjectRef<GDBusConnection> bus_;
  const std::string serviceName_;
  const std::string owner_;
  const std::string path_;
  GVariantType* const returnType_;
  core::GObjectRef<GCancellable> cancellable_;
  gulong emissionGuard_ = 0;
  GSource* cancelledSource_ = nullptr;
  guint completed_ = 0;
  guint ownerChanged_ = 0;
  bool awaitingReply_ = false;
  bool awaitingDismiss_ = false;
  // Ended by its cancellable, with no answer of the service's.
  bool cancelled_ = false;
  Outcome* outcome_ = nullptr;
  GError* error_ = nullptr;
};

}  // namespace

void ServicePrompt::perform(SecretService* client, SecretPrompt* prompt, const GVariantType* returnType,
                            GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data,
                            gpointer sourceTag) {
  GTask* task = g_task_new(client, cancellable, callback, data);
  g_task_set_source_tag(task, sourceTag);
  // The end is the prompt's own: a cancellation that came after the service's answer does not
  // turn that answer into "cancelled".
  g_task_set_check_cancellable(task, FALSE);
  GDBusProxy* service = G_DBUS_PROXY(client);
  // The prompt's proxy was made for it just now, so its owner is the process that asks; the
  // client's idea of the owner may be older.
  const core::GChars owner{g_dbus_proxy_get_name_owner(G_DBUS_PROXY(prompt))};
  if (!owner) {
    g_task_return_new_error(task, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER,
                            "The Secret Service is not on the bus");
    g_object_unref(task);
    return;
  }
  auto* run = new Run(task, g_dbus_proxy_get_connection(service), g_dbus_proxy_get_name(service), owner.string(),
                      g_dbus_proxy_get_object_path(G_DBUS_PROXY(prompt)), returnType);
  run->start(cancellable);
}

bool ServicePrompt::cancelled(GAsyncResult* result) {
  return g_task_get_task_data(G_TASK(result)) == cancelledMark();
}

GVariant* ServicePrompt::finish(GAsyncResult* result, GError** error, bool* dismissed) {
  auto* outcome = static_cast<Outcome*>(g_task_propagate_pointer(G_TASK(result), error));
  if (!outcome) return nullptr;
  if (dismissed) *dismissed = outcome->dismissed;
  GVariant* value = std::exchange(outcome->value, nullptr);
  Outcome::free(outcome);
  // libsecret expects a value even for a prompt whose caller expects none.
  return value ? value : g_variant_ref_sink(g_variant_new_tuple(nullptr, 0));
}

namespace {

// Tells the service `prompt` will not be shown, waiting for nothing, and makes the task that
// reports that from the caller's main context, as the service's own answer would be.
GTask* dismissUnshown(SecretService* client, SecretPrompt* prompt, GCancellable* cancellable,
                      GAsyncReadyCallback callback, gpointer data, gpointer sourceTag) {
  g_dbus_proxy_call(G_DBUS_PROXY(prompt), "Dismiss", nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr,
                    nullptr);
  GTask* task = g_task_new(client, cancellable, callback, data);
  g_task_set_source_tag(task, sourceTag);
  return task;
}

}  // namespace

void ServicePrompt::withdraw(SecretService* client, SecretPrompt* prompt, const GVariantType* returnType,
                             GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data,
                             gpointer sourceTag) {
  GTask* task = dismissUnshown(client, prompt, cancellable, callback, data, sourceTag);
  g_task_return_pointer(task, new Outcome{dismissedValue(returnType), true}, &Outcome::free);
  g_object_unref(task);
}

void ServicePrompt::abandon(SecretService* client, SecretPrompt* prompt, GError* error, GCancellable* cancellable,
                            GAsyncReadyCallback callback, gpointer data, gpointer sourceTag) {
  GTask* task = dismissUnshown(client, prompt, cancellable, callback, data, sourceTag);
  g_task_return_error(task, error);
  g_object_unref(task);
}

GVariant* ServicePrompt::dismissedValue(const GVariantType* type) {
  if (!type) return nullptr;
  GVariant* value = nullptr;
  if (g_variant_type_is_array(type)) {
    value = g_variant_new_array(g_variant_type_element(type), nullptr, 0);
  } else if (g_variant_type_equal(type, G_VARIANT_TYPE_OBJECT_PATH)) {
    value = g_variant_new_object_path("/");
  } else if (g_variant_type_equal(type, G_VARIANT_TYPE_STRING)) {
    value = g_variant_new_string("");
  }
  return value ? g_variant_ref_sink(value) : nullptr;
}

}  // namespace pelk::desktop
