#pragma once

// RAII owners for what GLib, GObject and GIO hand out: one reference, one error or one block of
// memory each, released exactly once. Header-only and cheap (one pointer); move-only, and empty
// after a move.
//
// Thread-safety: an owner is a plain value, used by one thread at a time; what it owns keeps the
// thread-safety of its type (GObject reference counting is atomic).
#include <gio/gio.h>

#include <string>
#include <utility>

namespace pelk::core {

// Owns one T released with `Release` (g_free, g_variant_iter_free, g_list_free, soup_cookie_free...).
template <class T, auto Release>
class GOwned {
 public:
  GOwned() noexcept = default;
  // Takes over `owned`, which the caller owned.
  explicit GOwned(T* owned) noexcept : pointer_(owned) {}
  GOwned(GOwned&& other) noexcept : pointer_(other.release()) {}
  GOwned& operator=(GOwned&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  GOwned(const GOwned&) = delete;
  GOwned& operator=(const GOwned&) = delete;
  ~GOwned() { reset(); }

  T* get() const noexcept { return pointer_; }
  T* operator->() const noexcept { return pointer_; }
  explicit operator bool() const noexcept { return pointer_ != nullptr; }

  // Hands the pointer back to the caller, who now owns it.
  [[nodiscard]] T* release() noexcept { return std::exchange(pointer_, nullptr); }

  void reset(T* owned = nullptr) noexcept {
    if (T* old = std::exchange(pointer_, owned)) Release(old);
  }

  // The slot for a function's out-parameter; what was held is released first.
  T** out() noexcept {
    reset();
    return &pointer_;
  }

 private:
  T* pointer_ = nullptr;
};

// Text GLib allocated (g_free).
class GChars : public GOwned<gchar, g_free> {
 public:
  using GOwned::GOwned;
  // A copy of the text; empty when there is none.
  std::string string() const { return get() ? std::string(get()) : std::string(); }
};

// A list whose items are owned elsewhere (g_list_free frees the links only).
using GListLinks = GOwned<GList, g_list_free>;
using GVariantIterOwner = GOwned<GVariantIter, g_variant_iter_free>;

// One reference of a GObject (or of any type derived from it).
template <class T>
class GObjectRef : public GOwned<T, g_object_unref> {
 public:
  GObjectRef() noexcept = default;

  // Takes over a reference the caller owns: what `_new` or an asynchronous `_finish` returns.
  static GObjectRef adopt(T* object) noexcept { return GObjectRef(object); }
  // Adds a reference to an object the caller only borrows (a callback's argument, a `_get` result).
  static GObjectRef ref(T* object) noexcept { return GObjectRef(object ? static_cast<T*>(g_object_ref(object)) : nullptr); }

  // Another reference to the same object.
  GObjectRef share() const noexcept { return ref(this->get()); }

 private:
  explicit GObjectRef(T* object) noexcept : GOwned<T, g_object_unref>(object) {}
};

// One reference of a GVariant.
class GVariantRef : public GOwned<GVariant, g_variant_unref> {
 public:
  GVariantRef() noexcept = default;

  // Takes over a full reference the caller owns: a D-Bus reply, g_variant_get_child_value, or a
  // value read out with "v" or "@".
  static GVariantRef adopt(GVariant* value) noexcept { return GVariantRef(value); }
  // Takes over a value just made (g_variant_new...), which may still be floating.
  static GVariantRef take(GVariant* value) noexcept { return GVariantRef(value ? g_variant_take_ref(value) : nullptr); }
  // Adds a reference to a value the caller only borrows (a signal's parameters).
  static GVariantRef ref(GVariant* value) noexcept { return GVariantRef(value ? g_variant_ref(value) : nullptr); }

 private:
  explicit GVariantRef(GVariant* value) noexcept : GOwned(value) {}
};

// The error a GLib call may leave: pass out() as its GError** and read it afterwards.
class GErrorOwner : public GOwned<GError, g_error_free> {
 public:
  using GOwned::GOwned;

  // The error's message ("" without an error).
  const char* message() const noexcept { return get() && get()->message ? get()->message : ""; }
  int code() const noexcept { return get() ? get()->code : 0; }
  GQuark domain() const noexcept { return get() ? get()->domain : 0; }
  bool matches(GQuark domain, int code) const noexcept { return g_error_matches(get(), domain, code); }
};

}  // namespace pelk::core
