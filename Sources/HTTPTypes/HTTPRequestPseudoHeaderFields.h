#pragma once

#include <boost/intrusive_ptr.hpp>
#include <boost/smart_ptr/intrusive_ref_counter.hpp>
#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <utility>

#include "Sources/HTTPTypes/HTTPField.h"

namespace pelk::http_types {

// The pseudo-header fields of a request: ":method" always, ":scheme", ":authority", ":path" and
// ":protocol" when present. Copies share one storage until one of them writes. Writing a field
// under another slot's name, or a ":method" whose value is no method, is fatal. Reached as
// HTTPRequest::PseudoHeaderFields.
//
// Thread-safety: a value; copies may be read on different threads.
class HTTPRequestPseudoHeaderFields {
 public:
  static const HTTPField::Name& methodName();
  static const HTTPField::Name& schemeName();
  static const HTTPField::Name& authorityName();
  static const HTTPField::Name& pathName();
  static const HTTPField::Name& protocolName();

  // `method` is checked as a write is.
  HTTPRequestPseudoHeaderFields(HTTPField method, std::optional<HTTPField> scheme, std::optional<HTTPField> authority,
                                std::optional<HTTPField> path, std::optional<HTTPField> extendedConnectProtocol);

  // Copies share the storage; there is no moved-from state, so a move is a copy.
  HTTPRequestPseudoHeaderFields(const HTTPRequestPseudoHeaderFields&) = default;
  HTTPRequestPseudoHeaderFields& operator=(const HTTPRequestPseudoHeaderFields&) = default;

  const HTTPField& method() const noexcept { return storage_->method; }
  const std::optional<HTTPField>& scheme() const noexcept { return storage_->scheme; }
  const std::optional<HTTPField>& authority() const noexcept { return storage_->authority; }
  const std::optional<HTTPField>& path() const noexcept { return storage_->path; }
  const std::optional<HTTPField>& extendedConnectProtocol() const noexcept { return storage_->extendedConnectProtocol; }

  void setMethod(HTTPField method);
  void setScheme(std::optional<HTTPField> scheme);
  void setAuthority(std::optional<HTTPField> authority);
  void setPath(std::optional<HTTPField> path);
  void setExtendedConnectProtocol(std::optional<HTTPField> extendedConnectProtocol);

  bool operator==(const HTTPRequestPseudoHeaderFields& other) const;
  std::size_t hashValue() const noexcept;

 private:
  // Counted by Boost's thread-safe counter (acquire on reading, release on dropping), not by
  // std::shared_ptr, whose use_count() reads the count without ordering: a value that finds
  // itself the only owner must also see every other owner's last use before it writes in place.
  struct Storage : boost::intrusive_ref_counter<Storage, boost::thread_safe_counter> {
    Storage(HTTPField method, std::optional<HTTPField> scheme, std::optional<HTTPField> authority,
            std::optional<HTTPField> path, std::optional<HTTPField> extendedConnectProtocol)
        : method(std::move(method)),
          scheme(std::move(scheme)),
          authority(std::move(authority)),
          path(std::move(path)),
          extendedConnectProtocol(std::move(extendedConnectProtocol)) {}

    HTTPField method;
    std::optional<HTTPField> scheme;
    std::optional<HTTPField> authority;
    std::optional<HTTPField> path;
    std::optional<HTTPField> extendedConnectProtocol;
  };

  Storage& unique();

  boost::intrusive_ptr<Storage> storage_;
};

}  // namespace pelk::http_types

// Coded as a list: ":method", then ":scheme", ":authority", ":path" and ":protocol" when
// present. Decoding takes the fields in any order, refuses a second field of a slot, a field of
// no slot, a missing ":method" and a ":method" that is no method.
template <>
struct nlohmann::adl_serializer<pelk::http_types::HTTPRequestPseudoHeaderFields> {
  static pelk::http_types::HTTPRequestPseudoHeaderFields from_json(const nlohmann::json& json);
  // For nlohmann::json and nlohmann::ordered_json, which keeps the keys in the order written.
  template <class Json>
  static void to_json(Json& json, const pelk::http_types::HTTPRequestPseudoHeaderFields& fields);
};
