#pragma once

#include <string>

namespace pelk::fakes {

// The shape of the access tokens the fake service hands out.
enum class AccessTokenForm {
  plain,  // "access-N": easy to read in a test's expectations
  jwt,    // what the real service issues; the client reads the account id out of it
};

// Makes the fake service's access tokens. Pure functions: safe from any thread.
class AccessTokenIssuer {
 public:
  // The token numbered `serial`: "access-<serial>", or with `jwt` a JSON Web Token whose three
  // pieces are base64url without padding: the header {"alg":"HS256","typ":"JWT"}, the payload
  // {"account_id": accountId, "jti": "access-<serial>"} (so tokens of one account differ), and a
  // fixed dummy signature: the client never checks it, so the fake does not sign.
  static std::string issue(AccessTokenForm form, unsigned serial, const std::string& accountId);
};

}  // namespace pelk::fakes
