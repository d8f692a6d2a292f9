#pragma once

#include <boost/intrusive_ptr.hpp>
#include <boost/smart_ptr/intrusive_ref_counter.hpp>
#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <utility>

#include "Sources/HTTPTypes/HTTPField.h"

namespace pelk::http_types {

// The pseudo-header part of a response: the ":status" field, whose value is always three ASCII
// digits, and the reason phrase. Copies share one storage until one of them writes. Writing a
// field of another name or with another value is fatal. Reached as
// HTTPResponse::PseudoHeaderFields.
//
// Thread-safety: a value; copies may be read on different threads.
class HTTPResponsePseudoHeaderFields {
 public:
  static const HTTPField::Name& statusName();
  // Exactly three ASCII digits.
  static bool isValidStatusValue(const HTTPField& field);

  // `status` is checked as a write is.
  HTTPResponsePseudoHeaderFields(HTTPField status, std::string reasonPhrase);

  // Copies share the storage; there is no moved-from state, so a move is a copy.
  HTTPResponsePseudoHeaderFields(const HTTPResponsePseudoHeaderFields&) = default;
  HTTPResponsePseudoHeaderFields& operator=(const HTTPResponsePseudoHeaderFields&) = default;

  const HTTPField& status() const noexcept { return storage_->status; }
  void setStatus(HTTPField status);
  const std::string& reasonPhrase() const noexcept { return storage_->reasonPhrase; }
  void setReasonPhrase(std::string reasonPhrase);

  // The ":status" fields alone; the reason phrase takes no part.
  bool operator==(const HTTPResponsePseudoHeaderFields& other) const noexcept { return status() == other.status(); }
  std::size_t hashValue() const noexcept { return status().hashValue(); }

 private:
  // Counted by Boost's thread-safe counter (acquire on reading, release on dropping), not by
  // std::shared_ptr, whose use_count() reads the count without ordering: a value that finds
  // itself the only owner must also see every other owner's last use before it writes in place.
  struct Storage : boost::intrusive_ref_counter<Storage, boost::thread_safe_counter> {
    Storage(HTTPField status, std::string reasonPhrase)
        : status(std::move(status)), reasonPhrase(std::move(reasonPhrase)) {}

    HTTPField status;
    std::string reasonPhrase;
  };

  Storage& unique();

  boost::intrusive_ptr<Storage> storage_;
};

}  // namespace pelk::http_types

// Coded as a list holding the ":status" field alone; the reason phrase is the response's to code.
// Decoding refuses a second ":status", any other field, a missing ":status" and a value that is
// not three digits; the result has an empty phrase.
template <>
struct nlohmann::adl_serializer<pelk::http_types::HTTPResponsePseudoHeaderFields> {
  static pelk::http_types::HTTPResponsePseudoHeaderFields from_json(const nlohmann::json& json);
  // For nlohmann::json and nlohmann::ordered_json, which keeps the keys in the order written.
  template <class Json>
  static void to_json(Json& json, const pelk::http_types::HTTPResponsePseudoHeaderFields& fields);
};
