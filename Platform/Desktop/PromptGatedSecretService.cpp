#include "Platform/Desktop/PromptGatedSecretService.h"

#include <string>
#include <utility>

#include "Platform/Core/GLibOwners.h"
#include "Platform/Desktop/BoundedSteps.h"
#include "Platform/Desktop/CallDeadline.h"
#include "Platform/Desktop/ServicePrompt.h"

namespace {

using pelk::core::GObjectRef;
using pelk::desktop::CallDeadline;
using pelk::desktop::PromptGatedSecretService;
using pelk::desktop::ServicePrompt;
using ChangeScope = PromptGatedSecretService::ChangeScope;

struct PelkPromptGatedService {
  SecretService parent;
  gint promptsAllowed;  // read and written atomically
};

struct PelkPromptGatedServiceClass {
  SecretServiceClass parent;
};

G_DEFINE_TYPE(PelkPromptGatedService, pelk_prompt_gated_service, SECRET_TYPE_SERVICE)

thread_local PromptGatedSecretService::ChangeScope* currentScope = nullptr;

bool promptsAllowed(SecretService* client) {
  return g_atomic_int_get(&reinterpret_cast<PelkPromptGatedService*>(client)->promptsAllowed) != 0;
}

void promptAsync(SecretService* self, SecretPrompt* prompt, const GVariantType* returnType, GCancellable* cancellable,
                 GAsyncReadyCallback callback, gpointer data);

// Tags this type's results.
gpointer promptTag() { return reinterpret_cast<gpointer>(&promptAsync); }

void withdraw(SecretService* self, SecretPrompt* prompt, const GVariantType* returnType, GCancellable* cancellable,
              GAsyncReadyCallback callback, gpointer data) {
  if (auto* scope = ChangeScope::current()) scope->withdrawn = true;
  ServicePrompt::withdraw(self, prompt, returnType, cancellable, callback, data, promptTag());
}

// A question of a change, put to the user: performed with the scope's cancellable for questions,
// the step's deadline paused until it has ended. Lives until its answer is handed on.
struct Question {
  ChangeScope* scope;
  GAsyncReadyCallback callback;
  gpointer data;
  CallDeadline* deadline;

  static void ask(ChangeScope& scope, SecretService* self, SecretPrompt* prompt, const GVariantType* returnType,
                  GCancellable* stepCancellable, GAsyncReadyCallback callback, gpointer data) {
    if (scope.questions && g_cancellable_is_cancelled(scope.questions)) {
      // Questions are taken back for good (a quit): this one is never put.
      scope.cancelled = true;
      ServicePrompt::withdraw(self, prompt, returnType, stepCancellable, callback, data, promptTag());
      return;
    }
    CallDeadline* deadline = scope.steps ? scope.steps->running() : nullptr;
    if (deadline && !deadline->pause()) {
      // The step's bound passed before the question was put: it ends cancelled at once, with the
      // step's own cancellable, as any other message of the step would.
      ServicePrompt::perform(self, prompt, returnType, stepCancellable, callback, data, promptTag());
      return;
    }
    scope.asked = true;
    ServicePrompt::perform(self, prompt, returnType, scope.questions, &Question::onAnswered,
                           new Question{&scope, callback, data, deadline}, promptTag());
  }

  static void onAnswered(GObject* source, GAsyncResult* result, gpointer data) {
    auto* question = static_cast<Question*>(data);
    ChangeScope& scope = *question->scope;
    // Taken back only when it ended so: an answer the service sent first stands, also when the
    // quit's withdrawal came before it was handed on.
    if (ServicePrompt::cancelled(result)) scope.cancelled = true;
    if (question->deadline) question->deadline->resume();
    const GAsyncReadyCallback callback = question->callback;
    gpointer callbackData = question->data;
    delete question;
    callback(source, result, callbackData);
  }
};

// A prompt of a change, held while the lock state of the collection new items go to is asked:
// performed when it is unlocked, withdrawn when the service says it is locked or names no such
// collection. A read that got no answer (the step's bound cancelled it) or an error says nothing
// about the lock: the prompt then ends with that error, as the step would have, and the change
// is no refusal. Each step's reply is awaited, so nothing of it outlives the blocking call it
// belongs to.
struct HeldPrompt {
  GObjectRef<SecretService> self;
  GObjectRef<SecretPrompt> prompt;
  GVariantType* returnType;
  GObjectRef<GCancellable> cancellable;
  GAsyncReadyCallback callback;
  gpointer data;
  // The change's scope, which outlives the blocking call this prompt belongs to.
  ChangeScope* scope;

  ~HeldPrompt() {
    if (returnType) g_variant_type_free(returnType);
  }

  void decide(bool unlocked) {
    if (unlocked) {
      Question::ask(*scope, self.get(), prompt.get(), returnType, cancellable.get(), callback, data);
    } else {
      withdraw(self.get(), prompt.get(), returnType, cancellable.get(), callback, data);
    }
    delete this;
  }

  void fail(GError* error) {
    ServicePrompt::abandon(self.get(), prompt.get(), error, cancellable.get(), callback, data, promptTag());
    delete this;
  }

  static void onLocked(GObject* source, GAsyncResult* result, gpointer data) {
    auto* held = static_cast<HeldPrompt*>(data);
    GError* error = nullptr;
    const auto value = pelk::core::GVariantRef::adopt(
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
    if (!value) {
      held->fail(error);
      return;
    }
    bool unlocked = false;
    if (value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE("(v)"))) {
      GVariant* locked = nullptr;
      g_variant_get(value.get(), "(v)", &locked);
      unlocked = g_variant_is_of_type(locked, G_VARIANT_TYPE_BOOLEAN) && !g_variant_get_boolean(locked);
      g_variant_unref(locked);
    }
    held->decide(unlocked);
  }

  static void onAlias(GObject* source, GAsyncResult* result, gpointer data) {
    auto* held = static_cast<HeldPrompt*>(data);
    GError* error = nullptr;
    const auto value = pelk::core::GVariantRef::adopt(
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
    if (!value) {
      held->fail(error);
      return;
    }
    const gchar* path = nullptr;
    if (value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE("(o)"))) g_variant_get(value.get(), "(&o)", &path);
    if (!path || g_strcmp0(path, "/") == 0) {
      held->decide(false);
      return;
    }
    GDBusProxy* service = G_DBUS_PROXY(held->self.get());
    g_dbus_connection_call(g_dbus_proxy_get_connection(service), g_dbus_proxy_get_name(service), path,
                           "org.freedesktop.DBus.Properties",
                           "Get", g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, held->cancellable.get(),
                           &HeldPrompt::onLocked, held);
  }
};

void promptAsync(SecretService* self, SecretPrompt* prompt, const GVariantType* returnType, GCancellable* cancellable,
                 GAsyncReadyCallback callback, gpointer data) {
  ChangeScope* scope = ChangeScope::current();
  if (scope && !scope->mayAsk) {
    scope->notAsked = true;
    ServicePrompt::withdraw(self, prompt, returnType, cancellable, callback, data, promptTag());
    return;
  }
  if (promptsAllowed(self)) {
    if (scope) {
      Question::ask(*scope, self, prompt, returnType, cancellable, callback, data);
    } else {
      ServicePrompt::perform(self, prompt, returnType, cancellable, callback, data, promptTag());
    }
    return;
  }
  if (!scope) {
    withdraw(self, prompt, returnType, cancellable, callback, data);
    return;
  }
  auto* held = new HeldPrompt{GObjectRef<SecretService>::ref(self),
                              GObjectRef<SecretPrompt>::ref(prompt),
                              returnType ? g_variant_type_copy(returnType) : nullptr,
                              GObjectRef<GCancellable>::ref(cancellable),
                              callback,
                              data,
                              scope};
  // Asked of the name's owner now: the client's own idea of it may be older than the prompt.
  GDBusProxy* service = G_DBUS_PROXY(self);
  g_dbus_connection_call(g_dbus_proxy_get_connection(service), g_dbus_proxy_get_name(service),
                         g_dbus_proxy_get_object_path(service), "org.freedesktop.Secret.Service", "ReadAlias",
                         g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                         cancellable, &HeldPrompt::onAlias, held);
}

GVariant* promptFinish(SecretService*, GAsyncResult* result, GError** error) {
  bool dismissed = false;
  GVariant* value = ServicePrompt::finish(result, error, &dismissed);
  if (dismissed) {
    if (auto* scope = ChangeScope::current()) scope->dismissed = true;
  }
  return value;
}

// libsecret's blocking calls mostly run the asynchronous ones on a main context of their own; the
// few that ask for a prompt to be waited for get the same, on a context of this call's own.
GVariant* promptSync(SecretService* self, SecretPrompt* prompt, GCancellable* cancellable,
                     const GVariantType* returnType, GError** error) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GAsyncResult* result = nullptr;
  promptAsync(
      self, prompt, returnType, cancellable,
      [](GObject*, GAsyncResult* done, gpointer out) {
        *static_cast<GAsyncResult**>(out) = G_ASYNC_RESULT(g_object_ref(done));
      },
      &result);
  while (!result) g_main_context_iteration(context, TRUE);
  // What was queued for the prompt after its end (a signal it no longer listens to) goes now, not
  // with a context nobody runs.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  GVariant* value = promptFinish(self, result, error);
  g_object_unref(result);
  g_main_context_unref(context);
  return value;
}

// libsecret 0.20.5 updates its list of collections on the service's collection signals by
// reading the proxy's cached "Collections" property, which is empty once the service has left the
// bus and before the new one is read: a provider that restarts and announces its collections
// crashed the client there. These clients never load the collections, so the signals are not
// theirs to follow.
void onServiceSignal(GDBusProxy*, const gchar*, const gchar*, GVariant*) {}

void pelk_prompt_gated_service_class_init(PelkPromptGatedServiceClass* type) {
  G_DBUS_PROXY_CLASS(type)->g_signal = onServiceSignal;
  type->parent.prompt_sync = promptSync;
  type->parent.prompt_async = promptAsync;
  type->parent.prompt_finish = promptFinish;
}

void pelk_prompt_gated_service_init(PelkPromptGatedService* self) { g_atomic_int_set(&self->promptsAllowed, TRUE); }

}  // namespace

namespace pelk::desktop {

GType PromptGatedSecretService::type() { return pelk_prompt_gated_service_get_type(); }

void PromptGatedSecretService::setPromptsAllowed(SecretService* client, bool allowed) {
  g_atomic_int_set(&reinterpret_cast<PelkPromptGatedService*>(client)->promptsAllowed, allowed ? TRUE : FALSE);
}

PromptGatedSecretService::ChangeScope::ChangeScope(BoundedSteps* steps, GCancellable* questions, bool mayAsk)
    : steps(steps), questions(questions), mayAsk(mayAsk), outer_(std::exchange(currentScope, this)) {}

PromptGatedSecretService::ChangeScope::~ChangeScope() { currentScope = outer_; }

PromptGatedSecretService::ChangeScope* PromptGatedSecretService::ChangeScope::current() noexcept {
  return currentScope;
}

}  // namespace pelk::desktop
