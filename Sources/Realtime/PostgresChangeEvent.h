#pragma once

#include <optional>
#include <string_view>

namespace pelk::realtime {

// The kind of database change a binding asks for; `all` asks for every kind.
enum class PostgresChangeEvent { insert, update, delete_, all };

// "INSERT", "UPDATE", "DELETE", "*".
std::string_view toString(PostgresChangeEvent event) noexcept;
// Exact texts only.
std::optional<PostgresChangeEvent> postgresChangeEventFromString(std::string_view text) noexcept;

}  // namespace pelk::realtime
