#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace pelk::fakes {

// One row change as the database's change feed reports it to the channel service.
struct DataChange {
  std::string type;                                     // "INSERT", "UPDATE" or "DELETE"
  std::string table;                                    // in schema "public"
  nlohmann::json record = nlohmann::json::object();     // the row after the change ({} for DELETE)
  nlohmann::json oldRecord = nlohmann::json::object();  // the row before it ({} for INSERT)

  friend bool operator==(const DataChange&, const DataChange&) = default;
};

}  // namespace pelk::fakes
