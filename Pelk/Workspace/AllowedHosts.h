#pragma once

#include <array>
#include <string_view>

namespace pelk {

// The hosts that belong to the service: links to them stay in the web view, and their pages get
// camera and microphone access without asking. A host is allowed when it equals an entry or lies
// below one ("eu.app.pelk.dev"), case and a trailing dot ignored; a host that merely contains an
// entry ("localhost.example.net", "app.pelk.dev.example.net") is someone else's.
//
// Thread-safety: stateless; may be called from any thread.
struct AllowedHosts {
  // The loopback name and address, the web application's production and development hosts, the
  // sign-in provider's production and development hosts and its two shared account hosts. The
  // host names are deployment data, like the web origins in AppConfiguration.
  static constexpr std::array<std::string_view, 8> entries{
      "localhost",         "127.0.0.1",          "app.pelk.dev",      "dev.pelk.dev",
      "clerk.pelk.dev",    "clerk.dev.pelk.dev", "accounts.pelk.dev", "accounts.dev.pelk.dev",
  };

  static bool contains(std::string_view host);
};

}  // namespace pelk
