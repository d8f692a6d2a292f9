/*
 * Derives the web application's welcome page address and the host its cookie is set for.
 */
#include "Pelk/Workspace/WebAppAddress.h"

#include "Pelk/Core/AppConfiguration.h"
#include "Platform/Core/URL.h"

namespace pelk {

std::string WebAppAddress::welcomeURL(std::string_view webAppURL) {
  std::string url(webAppURL);
  if (url.empty() || url.back() != '/') url += '/';
  return url + "welcome";
}

std::string WebAppAddress::cookieDomain(std::string_view webAppURL) {
  const auto url = core::URL::parse(webAppURL);
  return url && !url->host().empty() ? url->host() : std::string(AppConfiguration::loopbackHost);
}

}  // namespace pelk
