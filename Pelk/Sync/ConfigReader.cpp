#include "Pelk/Sync/ConfigReader.h"

#include <array>
#include <optional>
#include <vector>

#include "Pelk/Sync/CanonicalText.h"
#include "Pelk/Sync/ConfigString.h"

namespace pelk {
namespace {

// The tab and every character of Unicode's space-separator category (Zs), as UTF-8.
constexpr std::array<std::string_view, 18> blanks{
    "\t",            // tab
    " ",             // U+0020
    "\xC2\xA0",      // U+00A0 no-break space
    "\xE1\x9A\x80",  // U+1680 ogham space mark
    "\xE2\x80\x80",  // U+2000 to U+200A, the typographic spaces
    "\xE2\x80\x81",
    "\xE2\x80\x82",
    "\xE2\x80\x83",
    "\xE2\x80\x84",
    "\xE2\x80\x85",
    "\xE2\x80\x86",
    "\xE2\x80\x87",
    "\xE2\x80\x88",
    "\xE2\x80\x89",
    "\xE2\x80\x8A",
    "\xE2\x80\xAF",  // U+202F narrow no-break space
    "\xE2\x81\x9F",  // U+205F medium mathematical space
    "\xE3\x80\x80",  // U+3000 ideographic space
};

std::size_t blankPrefix(std::string_view text) {
  for (const std::string_view blank : blanks) {
    if (text.starts_with(blank)) return blank.size();
  }
  return 0;
}

std::size_t blankSuffix(std::string_view text) {
  for (const std::string_view blank : blanks) {
    if (text.ends_with(blank)) return blank.size();
  }
  return 0;
}

// Lines end at a line feed, except one that follows a carriage return: the pair is a single
// character, so a file with CR LF line ends reads as one line.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '\n' || (at > 0 && text[at - 1] == '\r')) continue;
    lines.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  lines.push_back(text.substr(start));
  return lines;
}

struct OpenProject {
  std::optional<std::string> name;
  std::optional<std::string> server;
  bool enabled = true;
};

struct OpenTeam {
  std::optional<std::string> id;
  std::optional<std::string> name;
  bool enabled = true;
  std::map<std::string, ProjectEntry> projects;
};

class Reading {
 public:
  void line(std::string_view raw) {
    const std::string_view line = ConfigReader::trimmed(raw);
    if (line.empty() || line.starts_with("#")) return;
    if (line == "[[teams]]") {
      closeProject();
      closeTeam();
      inProject_ = false;
    } else if (line == "[[teams.projects]]") {
      closeProject();
      project_.emplace();
      inProject_ = true;
    } else {
      keyValue(line);
    }
  }

  std::map<std::string, TeamEntry> finish() {
    closeProject();
    closeTeam();
    return std::move(result_);
  }

 private:
  void keyValue(std::string_view line) {
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return;
    const std::string_view key = ConfigReader::trimmed(line.substr(0, equals));
    const std::string_view value = ConfigReader::trimmed(line.substr(equals + 1));
    if (inProject_) {
      // A project block is only ever opened with its project, so project_ is set here.
      if (key == "name") {
        project_->name = ConfigString::unquoted(value);
      } else if (key == "server") {
        project_->server = ConfigString::unquoted(value);
      } else if (key == "enabled") {
        project_->enabled = value == "true";
      }
    } else if (key == "name") {
      team_.name = ConfigString::unquoted(value);
    } else if (key == "id") {
      team_.id = ConfigString::unquoted(value);
    } else if (key == "enabled") {
      team_.enabled = value == "true";
    }
  }

  void closeProject() {
    if (project_ && project_->name && project_->server) {
      team_.projects.insert_or_assign(CanonicalText::composed(*project_->name),
                                      ProjectEntry{*project_->name, *project_->server, project_->enabled});
    }
    project_.reset();
  }

  // A team lacking its id or name stays open, so what it gathered carries over into the next block.
  void closeTeam() {
    if (!team_.id || !team_.name) return;
    result_.insert_or_assign(CanonicalText::composed(*team_.id),
                             TeamEntry{*team_.id, *team_.name, team_.enabled, std::move(team_.projects)});
    team_ = OpenTeam{};
  }

  std::map<std::string, TeamEntry> result_;
  OpenTeam team_;
  std::optional<OpenProject> project_;
  bool inProject_ = false;
};

}  // namespace

std::string_view ConfigReader::trimmed(std::string_view text) {
  while (const std::size_t size = blankPrefix(text)) text.remove_prefix(size);
  while (const std::size_t size = blankSuffix(text)) text.remove_suffix(size);
  return text;
}

std::map<std::string, TeamEntry> ConfigReader::read(std::string_view text) {
  Reading reading;
  for (const std::string_view line : splitLines(text)) reading.line(line);
  return reading.finish();
}

}  // namespace pelk
