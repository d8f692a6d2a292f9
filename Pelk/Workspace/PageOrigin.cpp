/*
 * Turns an address into its origin text, its user-script allow-list pattern, and a script wrapped
 * to run only under that origin; all three start from URL::parse and give empty text when it finds
 * no origin.
 */
#include "Pelk/Workspace/PageOrigin.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "Platform/Core/URL.h"

namespace pelk {

namespace {

std::optional<core::URL::Origin> originOf(const std::string& address) {
  const auto url = core::URL::parse(address);
  return url ? url->origin() : std::nullopt;
}

std::string bracketedHost(const std::string& host) {
  // A colon marks an IPv6 host, which origin text writes in brackets.
  return host.find(':') == std::string::npos ? host : "[" + host + "]";
}

}  // namespace

std::string PageOrigin::serialized(const std::string& address) {
  const auto origin = originOf(address);
  if (!origin) return {};
  std::string text = origin->scheme + "://" + bracketedHost(origin->host);
  // So an https address on port 443 reads with no port, and one on port 8443 reads with ":8443".
  const bool defaultPort =
      (origin->scheme == "http" && origin->port == 80) || (origin->scheme == "https" && origin->port == 443);
  if (!defaultPort) text += ":" + std::to_string(origin->port);
  return text;
}

std::string PageOrigin::allowListPattern(const std::string& address) {
  const auto origin = originOf(address);
  return origin ? origin->scheme + "://" + bracketedHost(origin->host) + "/*" : std::string();
}

std::string PageOrigin::guarded(const std::string& script, const std::string& address) {
  const std::string quoted =
      nlohmann::json(serialized(address)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The newline keeps a trailing line comment of `script` from swallowing the closing brace.
  return "if (location.origin === " + quoted + ") {\n" + script + "\n}";
}

}  // namespace pelk
