#pragma once

// Awaiting GIO's asynchronous calls (start(..., GCancellable*, GAsyncReadyCallback, gpointer) and
// finish(source, GAsyncResult*, GError**)) from a task.
#include <gio/gio.h>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "Platform/Core/Asio.h"
#include "Platform/Core/Cancellation.h"
#include "Platform/Core/CancellationError.h"
#include "Platform/Core/GLibOwners.h"
#include "Platform/Core/TaskContinuation.h"

namespace pelk::core {

// A GIO call ended with an error. `what()` is the error's message; for an error a D-Bus peer
// sent, without GDBus's "GDBus.Error:<name>: " prefix (the name is `remoteName()`).
class GioError : public std::runtime_error {
 public:
  explicit GioError(const GError& error)
      : std::runtime_error(strippedMessage(error)), domain_(error.domain), code_(error.code) {
    if (GChars name{g_dbus_error_get_remote_error(&error)}) remoteName_ = name.string();
  }

  GQuark domain() const noexcept { return domain_; }
  int code() const noexcept { return code_; }
  bool matches(GQuark domain, int code) const noexcept { return domain_ == domain && code_ == code; }
  // The D-Bus error name a peer answered with ("" when the error did not come from a peer).
  const std::string& remoteName() const noexcept { return remoteName_; }

 private:
  static std::string strippedMessage(const GError& error) {
    if (!g_dbus_error_is_remote_error(&error)) return error.message ? error.message : "";
    GErrorOwner copy(g_error_copy(&error));
    g_dbus_error_strip_remote_error(copy.get());
    return copy.message();
  }

  GQuark domain_;
  int code_;
  std::string remoteName_;
};

namespace detail {

// What travels through GIO as the callback's user data: it belongs to the callback, which frees it.
template <class T, class Finish>
struct GioCall {
  TaskContinuation<T> continuation;
  Finish finish;
  GObjectRef<GCancellable> cancellable;

  static void completed(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<GioCall> call(static_cast<GioCall*>(data));
    // The result is only valid inside this callback: finish here, hand the outcome over.
    GErrorOwner error;
    // A throwing finish is handed on once its catch block has ended (see resumeThrowing).
    std::exception_ptr failure;
    if constexpr (std::is_void_v<T>) {
      try {
        call->finish(source, result, error.out());
      } catch (...) {
        failure = std::current_exception();
      }
      if (!failure && !error) {
        call->continuation.resume();
        return;
      }
    } else {
      std::optional<T> value;
      try {
        value.emplace(call->finish(source, result, error.out()));
      } catch (...) {
        failure = std::current_exception();
      }
      if (!failure && !error) {
        call->continuation.resume(std::move(*value));
        return;
      }
    }
    if (failure) {
      call->continuation.resumeThrowing(std::move(failure));
      return;
    }
    // Only the task's cancellation cancels this cancellable.
    // Made before the wake-up: a temporary error alive after it would share its reference-counted
    // text with the copy the woken task reads and frees on another thread.
    auto thrown = error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED) && g_cancellable_is_cancelled(call->cancellable.get())
                      ? std::make_exception_ptr(CancellationError())
                      : std::make_exception_ptr(GioError(*error.get()));
    call->continuation.resumeThrowing(std::move(thrown));
  }
};

}  // namespace detail

// Runs one GIO asynchronous call for the current task and returns what `finish` makes of it.
//
// `start(GCancellable*, GAsyncReadyCallback, gpointer)` begins the call, passing the three on to
// GIO. `finish(GObject* source, GAsyncResult*, GError**)` returns a T (or nothing, for void): it
// runs inside GIO's callback, where the result is valid, and should return owners
// (GVariantRef, GObjectRef, ...), so that nothing leaks when the error wins. The awaiting task
// gets the value, or GioError when finish left an error, or what finish threw.
//
// Cancellation: the task's cancellation is registered before the call starts and cancels the
// GCancellable the call was given; a call that then ends with G_IO_ERROR_CANCELLED throws
// CancellationError. A task that is already cancelled still starts the call, with a cancelled
// cancellable (GIO answers that at once). A call that finished before the cancellation took effect
// keeps its outcome.
//
// Thread-safety: GIO calls back on the thread-default main context of the thread that starts
// the call. For our tasks that is the main context: on the main executor, and on pool threads,
// which push no context of their own. That context's loop must run (the main loop in the
// application, runMain in tests). The task resumes on its own executor, never inside GIO's
// callback; once the call has started, nothing here touches the task's frame again.
//
// Time-out: none of its own; whatever the GIO call has (D-Bus: 25 s by default).
template <class T, class Start, class Finish>
awaitable<T> gioAsync(Start start, Finish finish) {
  auto cancellable = GObjectRef<GCancellable>::adopt(g_cancellable_new());
  // The handler holds a reference of its own: it may run on another thread just as this frame
  // drops its registration.
  auto cancel = [held = cancellable.share()] { g_cancellable_cancel(held.get()); };
  const CancellationRegistration registration = onCancel(std::move(cancel));

  // Captures a reference and a pointer only: g++ 12 destroys class objects captured into a lambda
  // made inside a co_await expression twice.
  GCancellable* raw = cancellable.get();
  auto begin = [&start, &finish, raw](TaskContinuation<T> continuation) {
    auto* call = new detail::GioCall<T, Finish>{std::move(continuation), std::move(finish),
                                                GObjectRef<GCancellable>::ref(raw)};
    // From here on the call belongs to GIO's callback, which may already be running.
    start(raw, &detail::GioCall<T, Finish>::completed, call);
  };
  if constexpr (std::is_void_v<T>) {
    co_await withContinuation<void>(std::move(begin));
  } else {
    T value = co_await withContinuation<T>(std::move(begin));
    co_return value;
  }
}

}  // namespace pelk::core
