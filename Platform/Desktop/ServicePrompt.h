#pragma once

#include <libsecret/secret.h>

namespace pelk::desktop {

// Performs a Secret Service prompt (the service asking its user something, in a dialog of its own:
// unlock a collection, allow a client, choose a new keyring's password, or nothing visible at all)
// and reports how it ended, in place of libsecret's own prompt handling.
//
// libsecret 0.20.5 completes a prompt whose object vanished with neither a result nor an error,
// so an unlock whose service died under its dialog never returned. Here a prompt ends, always
// once, with:
// - the service's result, when it completes (a dismissed prompt gives the empty value of the
//   expected type: no objects, or the path "/"; `dismissed` says which it was);
// - the error G_DBUS_ERROR_NAME_HAS_NO_OWNER when the service's name loses its owner or gets a
//   new one while the question is open (the process exited or was replaced: the user said
//   neither yes nor no);
// - G_IO_ERROR_CANCELLED when `cancellable` is cancelled: the service is told to take the
//   question back (Dismiss), and the end is reported once it has answered that, or after
//   SecretStore::questionWithdrawalWait at most; nothing of the prompt listens or fires after it.
//   An answer other than "dismissed" that the service sends before its reply to the Dismiss (the
//   user answered as the question was taken back) is the end instead: the service acted on it;
// - SECRET_ERROR_PROTOCOL when it completes with arguments or a result of the wrong types;
// - the D-Bus error of the Prompt call itself.
//
// Thread-safety: start and finish on one thread; the callback runs in that thread's
// thread-default main context at the time of the call, which must run until it does. The
// cancellable may be cancelled from any thread (a quit cancels a question the keychain's thread
// waits on).
class ServicePrompt {
 public:
  // Starts `prompt` of the service `client` talks to. The caller's `callback` gets a GTask
  // tagged with `sourceTag`; read it with finish().
  static void perform(SecretService* client, SecretPrompt* prompt, const GVariantType* returnType,
                      GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data, gpointer sourceTag);

  // The prompt's result (owned by the caller), or nothing with `error` set. `dismissed`, when
  // given, tells whether the user dismissed it.
  static GVariant* finish(GAsyncResult* result, GError** error, bool* dismissed = nullptr);

  // Whether the prompt of `result` (performed) ended because its cancellable was cancelled, with
  // no answer of the service's. Read it before finish().
  static bool cancelled(GAsyncResult* result);

  // Tells the service the prompt will not be shown (nothing waits for the reply), and reports it
  // to `callback` as dismissed, in perform()'s form.
  static void withdraw(SecretService* client, SecretPrompt* prompt, const GVariantType* returnType,
                       GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data, gpointer sourceTag);

  // As withdraw, but reported as failed with `error` (taken): the prompt could not be decided on
  // (what it depended on got no answer), which is neither the user's nor the service's refusal.
  static void abandon(SecretService* client, SecretPrompt* prompt, GError* error, GCancellable* cancellable,
                      GAsyncReadyCallback callback, gpointer data, gpointer sourceTag);

  // The value a dismissed prompt stands for, of `type` (owned; null for a type it has none of).
  static GVariant* dismissedValue(const GVariantType* type);
};

}  // namespace pelk::desktop
