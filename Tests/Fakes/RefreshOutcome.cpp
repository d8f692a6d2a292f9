/*
 * Builds scripted refresh outcomes in code or from the control route's JSON: a bare name maps
 * straight to a kind, an object also carries optional "accessToken" and "body" texts, and
 * malformed input throws std::invalid_argument.
 */
#include "Tests/Fakes/RefreshOutcome.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

namespace pelk::fakes {

namespace {

RefreshOutcome::Kind kindNamed(const std::string& name) {
  using Kind = RefreshOutcome::Kind;
  if (name == "success") return Kind::success;
  if (name == "unauthorized") return Kind::unauthorized;
  if (name == "forbidden") return Kind::forbidden;
  if (name == "server-error") return Kind::serverError;
  if (name == "bad-body") return Kind::badBody;
  if (name == "stall") return Kind::stall;
  // Names are matched exactly and with case, so "Success" and "server_error" throw.
  throw std::invalid_argument("unknown refresh outcome \"" + name + "\"");
}

std::optional<std::string> optionalText(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  // A missing key and an explicit null both leave the field absent: {"outcome": "success",
  // "accessToken": null} hands out the counter's next token.
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw std::invalid_argument(std::string("\"") + key + "\" must be text");
  return it->get<std::string>();
}

}  // namespace

RefreshOutcome RefreshOutcome::success(std::optional<std::string> accessToken) {
  return {Kind::success, std::move(accessToken), std::nullopt};
}

RefreshOutcome RefreshOutcome::of(Kind kind) { return {kind, std::nullopt, std::nullopt}; }

RefreshOutcome RefreshOutcome::fromJSON(const nlohmann::json& value) {
  if (value.is_string()) return of(kindNamed(value.get<std::string>()));
  if (!value.is_object() || !value.contains("outcome") || !value["outcome"].is_string()) {
    throw std::invalid_argument("a refresh outcome is a name or an object with \"outcome\"");
  }
  RefreshOutcome outcome = of(kindNamed(value["outcome"].get<std::string>()));
  // Both texts are read whatever the kind, so "body" is accepted on a "success" object too.
  outcome.accessToken = optionalText(value, "accessToken");
  outcome.body = optionalText(value, "body");
  return outcome;
}

}  // namespace pelk::fakes
