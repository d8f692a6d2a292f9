#pragma once

#include <webkit/webkit.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace pelk::desktop {

// A new WebKitWebView with the given construct properties (name, value, name, value, ...), as
// g_object_new(WEBKIT_TYPE_WEB_VIEW, ..., nullptr) makes it; the reference is floating.
//
// WebKitGTK leaks a few small blocks in every view it constructs (a program that only makes and
// drops a view shows the same), in code that Debian ships without symbols. No leak suppression can
// name it short of naming all of WebKit, whose frames also run our own callbacks, so under
// AddressSanitizer the leak check ignores what this thread allocates while the view is
// constructed, and nothing else. Other builds make the view as they would anyway.
template <class... Properties>
GtkWidget* newWebView(Properties... properties) {
#if defined(__SANITIZE_ADDRESS__)
  __lsan::ScopedDisabler constructing;
#endif
  return GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, properties..., nullptr));
}

}  // namespace pelk::desktop
