#pragma once

#include <nlohmann/json.hpp>

namespace pelk {

// The {"data": ...} wrapper around most replies of the service. Only "data" is read; other
// members of the reply are ignored, and a reply without "data" (or one that is no object) does
// not decode.
template <class T>
struct APIEnvelope {
  T data;
};

template <class T>
void from_json(const nlohmann::json& json, APIEnvelope<T>& envelope) {
  envelope.data = json.at("data").template get<T>();
}

}  // namespace pelk
