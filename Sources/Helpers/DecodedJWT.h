#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace pelk::helpers {

// A JSON Web Token taken apart, unverified: no signature is checked and no claim validated.
struct DecodedJWT {
  // The header and payload as JSON objects (the JSON library's untyped tree).
  nlohmann::json header;
  nlohmann::json payload;
  // The signature's raw bytes.
  std::string signature;
  // The first two segments exactly as they appeared in the token (still Base64URL).
  struct Raw {
    std::string header;
    std::string payload;
    friend bool operator==(const Raw&, const Raw&) = default;
  } raw;

  friend bool operator==(const DecodedJWT&, const DecodedJWT&) = default;
};

}  // namespace pelk::helpers
