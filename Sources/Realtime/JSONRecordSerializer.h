#pragma once

#include <nlohmann/json.hpp>

#include "Sources/Helpers/AnyJSON.h"

namespace pelk::realtime {

// Lets nlohmann (and so helpers::JSONDecoder::decode<T> and JSONObject::from) read and write a
// record through its own `toJSON()` and `static T fromJSON(const AnyJSON&)`, so the record's
// coding rules live in one place. A record opts in with
//   template <> struct nlohmann::adl_serializer<T> : pelk::realtime::JSONRecordSerializer<T> {};
// Errors are those of the record's own functions (core::DecodingError when reading).
template <class T>
struct JSONRecordSerializer {
  static void to_json(nlohmann::json& json, const T& value) { json = helpers::AnyJSON(value.toJSON()).value(); }
  static T from_json(const nlohmann::json& json) { return T::fromJSON(helpers::AnyJSON::fromUntyped(json)); }
};

}  // namespace pelk::realtime
