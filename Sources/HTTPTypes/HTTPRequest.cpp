/*
 * Implements HTTPRequest over its two parts, the pseudo-header fields and the header fields.
 * Getters read values out of the optional pseudo fields. Setters go through updated, which keeps
 * an existing field and changes only its value, and then hand the result to the PseudoHeaderFields
 * setter, which checks it again. url joins scheme, authority and path into one text and parses it;
 * setURL splits a core::URL into the same three parts through componentsOf. JSON coding writes and
 * reads the two parts as named object members.
 */
#include "Sources/HTTPTypes/HTTPRequest.h"

#include "Platform/Core/UTF8.h"

#include <boost/container_hash/hash.hpp>
#include <nlohmann/json.hpp>

#include "Sources/HTTPTypes/JSONCoding.h"

namespace pelk::http_types {

namespace {

// An absent value gives no field, so the constructor leaves that pseudo-header out.
std::optional<HTTPField> fieldFor(const HTTPField::Name& name, std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  return HTTPField(name, *value);
}

// Returns the field's value() text, not its raw bytes.
std::optional<std::string> valueOf(const std::optional<HTTPField>& field) {
  if (!field) return std::nullopt;
  return field->value();
}

// A field's existing name and strategy kept, its value replaced; a new field when there is none.
std::optional<HTTPField> updated(std::optional<HTTPField> field, const HTTPField::Name& name,
                                 std::optional<std::string_view> value) {
  // Passing no value removes the field, whatever it held before.
  if (!value) return std::nullopt;
  // With no existing field, a new one is made under the fixed pseudo name.
  if (!field) return HTTPField(name, *value);
  field->setValue(*value);
  return field;
}

// Holds the three pseudo values built from a URL; authority is optional because a URL may have no
// host.
struct URLComponents {
  std::string scheme;
  std::optional<std::string> authority;
  std::string path;
};

URLComponents componentsOf(const core::URL& url) {
  URLComponents components;
  components.scheme = core::repairedUTF8(url.rawScheme());
  // Host and port arrive as one raw piece, so "host:8080" becomes the authority unchanged.
  if (const auto hostAndPort = url.rawHostAndPort()) components.authority = core::repairedUTF8(*hostAndPort);
  std::string path(url.rawPath());
  if (const auto query = url.rawQuery()) path += "?" + std::string(*query);
  if (url.rawPath().empty()) path.insert(0, "/");
  components.path = core::repairedUTF8(path);
  return components;
}

}  // namespace

HTTPRequest::HTTPRequest(const Method& method, std::optional<std::string_view> scheme,
                         std::optional<std::string_view> authority, std::optional<std::string_view> path,
                         HTTPFields headerFields)
    : pseudoHeaderFields_(HTTPField(PseudoHeaderFields::methodName(), method.rawValue()),
                          fieldFor(PseudoHeaderFields::schemeName(), scheme),
                          fieldFor(PseudoHeaderFields::authorityName(), authority),
                          fieldFor(PseudoHeaderFields::pathName(), path), std::nullopt),
      headerFields_(std::move(headerFields)) {}

// Starts with no scheme, authority or path and fills them through setURL, so a URL is split in one
// place only.
HTTPRequest::HTTPRequest(const Method& method, const core::URL& url, HTTPFields headerFields)
    : HTTPRequest(method, std::nullopt, std::nullopt, std::nullopt, std::move(headerFields)) {
  setURL(url);
}

HTTPRequest::HTTPRequest(PseudoHeaderFields pseudoHeaderFields, HTTPFields headerFields)
    : pseudoHeaderFields_(std::move(pseudoHeaderFields)), headerFields_(std::move(headerFields)) {}

HTTPRequest::Method HTTPRequest::method() const {
  // The ":method" field is checked on every write, so its value is always a method.
  return *Method::make(pseudoHeaderFields_.method().rawValue().storage());
}

// Copies the current field, changes its value and sets it back; setMethod on pseudoHeaderFields_
// checks the name and the method again.
void HTTPRequest::setMethod(const Method& method) {
  HTTPField field = pseudoHeaderFields_.method();
  field.setValue(method.rawValue());
  pseudoHeaderFields_.setMethod(std::move(field));
}

std::optional<std::string> HTTPRequest::scheme() const { return valueOf(pseudoHeaderFields_.scheme()); }

void HTTPRequest::setScheme(std::optional<std::string_view> scheme) {
  pseudoHeaderFields_.setScheme(updated(pseudoHeaderFields_.scheme(), PseudoHeaderFields::schemeName(), scheme));
}

std::optional<std::string> HTTPRequest::authority() const { return valueOf(pseudoHeaderFields_.authority()); }

void HTTPRequest::setAuthority(std::optional<std::string_view> authority) {
  pseudoHeaderFields_.setAuthority(
      updated(pseudoHeaderFields_.authority(), PseudoHeaderFields::authorityName(), authority));
}

std::optional<std::string> HTTPRequest::path() const { return valueOf(pseudoHeaderFields_.path()); }

void HTTPRequest::setPath(std::optional<std::string_view> path) {
  pseudoHeaderFields_.setPath(updated(pseudoHeaderFields_.path(), PseudoHeaderFields::pathName(), path));
}

std::optional<std::string> HTTPRequest::extendedConnectProtocol() const {
  return valueOf(pseudoHeaderFields_.extendedConnectProtocol());
}

void HTTPRequest::setExtendedConnectProtocol(std::optional<std::string_view> extendedConnectProtocol) {
  pseudoHeaderFields_.setExtendedConnectProtocol(updated(pseudoHeaderFields_.extendedConnectProtocol(),
                                                         PseudoHeaderFields::protocolName(), extendedConnectProtocol));
}

std::optional<core::URL> HTTPRequest::url() const {
  const std::string& method = pseudoHeaderFields_.method().rawValue().storage();
  // A plain CONNECT has no URL to build. With ":protocol" it is an extended CONNECT and goes on.
  if (method == "CONNECT" && !pseudoHeaderFields_.extendedConnectProtocol()) return std::nullopt;
  const auto& scheme = pseudoHeaderFields_.scheme();
  const auto& authority = pseudoHeaderFields_.authority();
  const auto& path = pseudoHeaderFields_.path();
  // An OPTIONS request whose target is "*" carries no path to join, so no URL is built.
  if (method == "OPTIONS" && path && path->rawValue().storage() == "*") return std::nullopt;
  if (!scheme || !authority || !path) return std::nullopt;
  const std::string text =
      scheme->rawValue().octets() + "://" + authority->rawValue().octets() + path->rawValue().octets();
  // Read as ASCII: a byte above it makes no URL.
  if (!core::isASCII(text)) return std::nullopt;
  return core::URL::parseEncoded(text);
}

void HTTPRequest::setURL(const std::optional<core::URL>& url) {
  // With no URL all three are cleared, and ":protocol" is left as it was.
  if (!url) {
    setScheme(std::nullopt);
    setAuthority(std::nullopt);
    setPath(std::nullopt);
    return;
  }
  const URLComponents components = componentsOf(*url);
  setScheme(components.scheme);
  // A URL without a host removes any old authority rather than keeping it.
  if (components.authority) {
    setAuthority(*components.authority);
  } else {
    setAuthority(std::nullopt);
  }
  setPath(components.path);
}

std::string HTTPRequest::description() const {
  // The method is always present, so the text always starts with it in parentheses. Absent parts
  // are skipped; for example, "(GET) /a" when only the path is set.
  std::string text = "(" + pseudoHeaderFields_.method().value() + ") ";
  if (const auto scheme = this->scheme()) text += *scheme + "://";
  if (const auto authority = this->authority()) text += *authority;
  if (const auto path = this->path()) text += *path;
  return text;
}

std::size_t HTTPRequest::hashValue() const {
  // Combines the hashes of the same two parts that operator== compares, in a fixed order.
  std::size_t seed = pseudoHeaderFields_.hashValue();
  boost::hash_combine(seed, headerFields_.hashValue());
  return seed;
}

}  // namespace pelk::http_types

pelk::http_types::HTTPRequest nlohmann::adl_serializer<pelk::http_types::HTTPRequest>::from_json(
    const nlohmann::json& json) {
  namespace coding = pelk::http_types::json_coding;
  using pelk::http_types::HTTPRequest;
  // Each member is decoded inside coding::prefixed with its own key as the prefix.
  auto pseudo = coding::prefixed({"pseudoHeaderFields"}, [&] {
    return coding::member(json, "pseudoHeaderFields", {}).get<HTTPRequest::PseudoHeaderFields>();
  });
  auto fields = coding::prefixed(
      {"headerFields"}, [&] { return coding::member(json, "headerFields", {}).get<pelk::http_types::HTTPFields>(); });
  return HTTPRequest(std::move(pseudo), std::move(fields));
}

template <class Json>
void nlohmann::adl_serializer<pelk::http_types::HTTPRequest>::to_json(Json& json,
                                                                      const pelk::http_types::HTTPRequest& request) {
  // Replaces whatever json held with a fresh object before the two members are set.
  json = Json::object();
  json["pseudoHeaderFields"] = request.pseudoHeaderFields();
  json["headerFields"] = request.headerFields();
}

// to_json is a template defined in this file, so only these two Json types are available to other
// files.
template void nlohmann::adl_serializer<pelk::http_types::HTTPRequest>::to_json(nlohmann::json&,
                                                                               const pelk::http_types::HTTPRequest&);
template void nlohmann::adl_serializer<pelk::http_types::HTTPRequest>::to_json(nlohmann::ordered_json&,
                                                                               const pelk::http_types::HTTPRequest&);
