/*
 * Builds the fake service's tokens. Serial 7 gives "access-7" in plain form, or a JWT carrying
 * that name as "jti" beside the account id.
 */
#include "Tests/Fakes/AccessTokenIssuer.h"

#include <nlohmann/json.hpp>

#include "Sources/Helpers/Base64URL.h"

namespace pelk::fakes {

std::string AccessTokenIssuer::issue(AccessTokenForm form, unsigned serial, const std::string& accountId) {
  std::string name = "access-" + std::to_string(serial);
  // The plain form returns before any JSON is built.
  if (form == AccessTokenForm::plain) return name;
  using helpers::Base64URL;
  const nlohmann::json header = {{"alg", "HS256"}, {"typ", "JWT"}};
  const nlohmann::json payload = {{"account_id", accountId}, {"jti", name}};
  return Base64URL::encode(header.dump()) + "." + Base64URL::encode(payload.dump()) + "." +
         Base64URL::encode("unsigned");
}

}  // namespace pelk::fakes
