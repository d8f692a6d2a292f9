#include "Platform/Desktop/PromptGatedSecretService.h"

#include "Platform/Core/GLibOwners.h"

namespace {

using pelk::core::GObjectRef;

struct PelkPromptGatedService {
  SecretService parent;
  gint promptsAllowed;  // read and written atomically
};

struct PelkPromptGatedServiceClass {
  SecretServiceClass parent;
};

G_DEFINE_TYPE(PelkPromptGatedService, pelk_prompt_gated_service, SECRET_TYPE_SERVICE)

bool promptsAllowed(SecretService* client) {
  return g_atomic_int_get(&reinterpret_cast<PelkPromptGatedService*>(client)->promptsAllowed) != 0;
}

SecretServiceClass* parentClass() { return SECRET_SERVICE_CLASS(pelk_prompt_gated_service_parent_class); }

// Tells the service the prompt will not be shown, before it shows anything, so that it does not
// keep the prompt waiting. Nothing waits for the reply. (Not for a prompt whose dialog is up:
// gnome-keyring 42.1 exits when one is withdrawn.)
void withdraw(SecretPrompt* prompt) {
  g_dbus_proxy_call(G_DBUS_PROXY(prompt), "Dismiss", nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr,
                    nullptr);
}

// What a dismissed prompt answers, as the service says it: the empty value of the type the
// caller expects (no objects, or the path "/" for none). The caller owns it.
GVariant* dismissed(const GVariantType* type) {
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

GVariant* promptSync(SecretService* self, SecretPrompt* prompt, GCancellable* cancellable,
                     const GVariantType* returnType, GError** error) {
  if (!promptsAllowed(self)) {
    withdraw(prompt);
    return dismissed(returnType);
  }
  return parentClass()->prompt_sync(self, prompt, cancellable, returnType, error);
}

void promptAsync(SecretService* self, SecretPrompt* prompt, const GVariantType* returnType, GCancellable* cancellable,
                 GAsyncReadyCallback callback, gpointer data);

// Tags the results this type makes itself, to tell them from the parent's.
gpointer withdrawnTag() { return reinterpret_cast<gpointer>(&promptAsync); }

void promptAsync(SecretService* self, SecretPrompt* prompt, const GVariantType* returnType, GCancellable* cancellable,
                 GAsyncReadyCallback callback, gpointer data) {
  if (promptsAllowed(self)) {
    parentClass()->prompt_async(self, prompt, returnType, cancellable, callback, data);
    return;
  }
  withdraw(prompt);
  const auto task = GObjectRef<GTask>::adopt(g_task_new(self, cancellable, callback, data));
  g_task_set_source_tag(task.get(), withdrawnTag());
  // Reported from the caller's main context, as the service's own answer would be.
  g_task_return_pointer(task.get(), dismissed(returnType), reinterpret_cast<GDestroyNotify>(g_variant_unref));
}

GVariant* promptFinish(SecretService* self, GAsyncResult* result, GError** error) {
  if (g_async_result_is_tagged(result, withdrawnTag())) {
    return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
  }
  return parentClass()->prompt_finish(self, result, error);
}

void pelk_prompt_gated_service_class_init(PelkPromptGatedServiceClass* type) {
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

}  // namespace pelk::desktop
