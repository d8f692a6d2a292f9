#pragma once

#include <map>
#include <string>
#include <string_view>

#include "Pelk/Sync/TeamEntry.h"

namespace pelk {

// Reads the sync daemon's configuration file back into teams, line by line and forgiving: it
// knows only the layout this application writes ("[[teams]]" blocks with name, id and enabled,
// "[[teams.projects]]" blocks with name, server and enabled) and skips whatever else it meets
// instead of refusing the file. It is deliberately not a TOML parser: a hand-edited file that a
// strict parser would reject as a whole still yields the teams it can make out.
//
// What it keeps of the file's quirks: a block that lacks its id or name is not stored but carries
// its keys, flag and projects into the next block; a project without name or server is dropped; a
// later block with the same id (or project name) replaces the earlier; a value that does not both
// begin and end with a double quote is taken raw; a flag is true only when written exactly
// `true`; a line feed right after a carriage return does not end a line.
//
// Teams are keyed by their id, projects by their name, each in composed (NFC) form.
// Thread-safety: a pure function, safe from any thread.
class ConfigReader {
 public:
  static std::map<std::string, TeamEntry> read(std::string_view text);

  // `text` without leading and trailing tabs and Unicode space separators (line breaks stay).
  static std::string_view trimmed(std::string_view text);
};

}  // namespace pelk
