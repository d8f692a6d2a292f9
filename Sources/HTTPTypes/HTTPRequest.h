#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Platform/Core/URL.h"
#include "Sources/HTTPTypes/HTTPFields.h"
#include "Sources/HTTPTypes/HTTPRequestMethod.h"
#include "Sources/HTTPTypes/HTTPRequestPseudoHeaderFields.h"

namespace pelk::http_types {

// The head of an HTTP request: its pseudo-header fields and its header fields. Copying copies two
// references; each part is copied on its first write after a copy.
//
// Thread-safety: a plain value; copies may be read on different threads.
class HTTPRequest {
 public:
  using Method = HTTPRequestMethod;
  using PseudoHeaderFields = HTTPRequestPseudoHeaderFields;

  // Scheme, authority and path that are given become fields (their values made legal); no
  // ":protocol".
  HTTPRequest(const Method& method, std::optional<std::string_view> scheme, std::optional<std::string_view> authority,
              std::optional<std::string_view> path, HTTPFields headerFields = {});
  // Scheme, authority (host and port) and path (with the query) taken from `url` as written.
  HTTPRequest(const Method& method, const core::URL& url, HTTPFields headerFields = {});
  HTTPRequest(PseudoHeaderFields pseudoHeaderFields, HTTPFields headerFields);

  // A request as a header decoder delivers its fields; throws HTTPParsedFields::ParsingError.
  static HTTPRequest fromParsedFields(std::span<const HTTPField> fields);

  Method method() const;
  void setMethod(const Method& method);
  std::optional<std::string> scheme() const;
  void setScheme(std::optional<std::string_view> scheme);
  std::optional<std::string> authority() const;
  void setAuthority(std::optional<std::string_view> authority);
  std::optional<std::string> path() const;
  void setPath(std::optional<std::string_view> path);
  std::optional<std::string> extendedConnectProtocol() const;
  void setExtendedConnectProtocol(std::optional<std::string_view> extendedConnectProtocol);

  // Scheme "://" authority path, when all three are there and the request is not a CONNECT
  // without ":protocol" nor an OPTIONS for "*"; nothing when that text is no URL.
  std::optional<core::URL> url() const;
  // Sets scheme, authority and path from `url`; nothing removes the three. ":protocol" stays.
  void setURL(const std::optional<core::URL>& url);

  const PseudoHeaderFields& pseudoHeaderFields() const noexcept { return pseudoHeaderFields_; }
  PseudoHeaderFields& pseudoHeaderFields() noexcept { return pseudoHeaderFields_; }
  const HTTPFields& headerFields() const noexcept { return headerFields_; }
  HTTPFields& headerFields() noexcept { return headerFields_; }

  // "(GET) https://host/path".
  std::string description() const;

  bool operator==(const HTTPRequest& other) const {
    return pseudoHeaderFields_ == other.pseudoHeaderFields_ && headerFields_ == other.headerFields_;
  }
  std::size_t hashValue() const;

 private:
  PseudoHeaderFields pseudoHeaderFields_;
  HTTPFields headerFields_;
};

}  // namespace pelk::http_types

template <>
struct std::hash<pelk::http_types::HTTPRequest> {
  std::size_t operator()(const pelk::http_types::HTTPRequest& request) const { return request.hashValue(); }
};

// Coded as {"pseudoHeaderFields": [...], "headerFields": [...]}, read in that order.
template <>
struct nlohmann::adl_serializer<pelk::http_types::HTTPRequest> {
  static pelk::http_types::HTTPRequest from_json(const nlohmann::json& json);
  // For nlohmann::json and nlohmann::ordered_json, which keeps the keys in the order written.
  template <class Json>
  static void to_json(Json& json, const pelk::http_types::HTTPRequest& request);
};
