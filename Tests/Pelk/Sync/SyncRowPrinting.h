#pragma once

#include <ostream>

#include "Pelk/Sync/SyncTeamRow.h"

namespace pelk {

// Readable rows in test failures (found by GoogleTest through argument-dependent lookup).
inline void PrintTo(const SyncProjectRow& row, std::ostream* out) {
  *out << "{" << row.id << ", " << row.name << ", " << (row.enabled ? "on" : "off") << ", "
       << row.liveState.value_or("-") << ", " << row.liveError.value_or("-") << "}";
}

inline void PrintTo(const SyncTeamRow& row, std::ostream* out) {
  *out << "{" << row.id << ", " << row.name << ", " << (row.enabled ? "on" : "off") << ", [";
  for (const SyncProjectRow& project : row.projects) PrintTo(project, out);
  *out << "]}";
}

}  // namespace pelk
