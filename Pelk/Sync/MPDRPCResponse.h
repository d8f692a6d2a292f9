#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelk {

// One reply of the sync daemon's JSON-RPC 2.0 socket (see MPDRPCClient): the result, the error,
// both or neither.
//
// decode reads the whole reply, its final line feed included, as one JSON object: a second line,
// a cut or an empty reply fails. "jsonrpc" must be text and "id" a 64-bit integer when present,
// but neither is compared; an absent member and a null one read alike. "error" must be an object
// with an integer "code" and a text "message". Nesting deeper than maxDepth levels is refused
// while parsing (copying or printing a value recurses once per level, on a pool thread's stack).
// Throws nlohmann::json::exception or std::length_error (too deep) for anything else.
//
// Thread-safety: a plain value; decode is a pure function.
struct MPDRPCResponse {
  struct Error {
    std::int64_t code = 0;
    std::string message;

    friend bool operator==(const Error&, const Error&) = default;
  };

  static constexpr int maxDepth = 512;

  std::optional<nlohmann::json> result;
  std::optional<Error> error;

  static MPDRPCResponse decode(std::string_view reply);
};

}  // namespace pelk
