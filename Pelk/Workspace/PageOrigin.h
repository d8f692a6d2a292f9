#pragma once

#include <string>

namespace pelk {

// The web application's origin as pages and WebKit's user-script allow lists write it.
//
// Thread-safety: pure functions, callable from any thread.
class PageOrigin {
 public:
  // As a page's `location.origin` reads it: the default port left out, an IPv6 host in
  // brackets. Empty when the address has none, which no page's origin equals (an opaque origin
  // reads "null").
  static std::string serialized(const std::string& address);

  // A user-script allow-list pattern for the address's scheme and host ("http://host/*"); empty
  // when it has no origin. WebKit's patterns cannot name a port, so a script limited by one also
  // checks serialized() itself (see guarded()).
  static std::string allowListPattern(const std::string& address);

  // `script` run only in a document whose origin is the address's; a document of another origin
  // runs nothing of it. Nothing runs anywhere when the address has no origin.
  static std::string guarded(const std::string& script, const std::string& address);
};

}  // namespace pelk
