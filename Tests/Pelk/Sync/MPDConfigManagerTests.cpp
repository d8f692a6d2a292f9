/*
 * Exercises the store of teams and their projects that is kept in memory and saved as TOML text in
 * the .config.toml file of the Pelk folder in the home directory. The fixture gives the manager a
 * held file writer: writes and clears wait until written() runs them and drains the main loop, so
 * state can be checked before and after the disk answers. Team and project maps are keyed by the
 * canonically composed form of ids and names, while entries keep the spelling they were given. The
 * tests cover the exact text written, the line-based reader, the two payload handlers, clearing,
 * loading, the order of queued writes and clears, failed writes and observer signals.
 */
#include "Pelk/Sync/MPDConfigManager.h"

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <toml++/toml.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "Platform/Core/Logger.h"
#include "Platform/Core/MainExecutor.h"
#include "Tests/Support/HeldFileWrites.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Support/TemporaryHome.h"

namespace pelk {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::string_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// "é" precomposed (U+00E9) and as "e" plus a combining acute accent: one name to the store.
const std::string composedE = "\xC3\xA9";
const std::string decomposedE = "e\xCC\x81";

// A readable, escaped rendering of a team map, keys included, for comparisons whose failures
// show what differs.
std::string visible(const std::string& text) {
  // Each byte below 0x20 or from 0x7F up, and the '|' character, becomes two upper-case hex digits
  // in angle brackets. A line feed shows as <0A>, and each byte of a multi-byte UTF-8 character
  // shows separately.
  std::string out;
  for (const char character : text) {
    const auto byte = static_cast<unsigned char>(character);
    if (byte < 0x20 || byte >= 0x7F || character == '|') {
      char escaped[8];
      // "<FF>" plus its terminating NUL needs five bytes, so the eight-byte buffer always holds
      // one escape.
      std::snprintf(escaped, sizeof escaped, "<%02X>", byte);
      out += escaped;
    } else {
      out += character;
    }
  }
  return out;
}

// One line per team with its key, id, name and flag, then one indented line per project with its
// key, name, server and flag. Comparing two such strings compares keys, spellings and flags of
// both maps at once.
std::string describe(const MPDConfigManager::TeamMap& teams) {
  std::ostringstream out;
  for (const auto& [key, team] : teams) {
    out << "[" << visible(key) << "] id=" << visible(team.id) << " name=" << visible(team.name)
        << (team.enabled ? " on" : " off") << "\n";
    for (const auto& [projectKey, project] : team.projects) {
      out << "  [" << visible(projectKey) << "] name=" << visible(project.name) << " server=" << visible(project.server)
          << (project.enabled ? " on" : " off") << "\n";
    }
  }
  return out.str();
}

struct Team {
  std::string key;  // the map key (composed id) the store is expected to use
  TeamEntry entry;
};

// Positional initialization in the order name, server, enabled.
ProjectEntry project(std::string name, std::string server, bool enabled = true) {
  return {std::move(name), std::move(server), enabled};
}

// A team whose key is its id and whose projects are keyed by their names: right for every test
// whose texts are already composed.
TeamEntry team(std::string id, std::string name, bool enabled, std::vector<ProjectEntry> projects = {}) {
  // emplace keeps the first project of a given name, so a later duplicate passed here is dropped
  // rather than replacing it.
  TeamEntry entry{std::move(id), std::move(name), enabled, {}};
  for (auto& each : projects) entry.projects.emplace(each.name, each);
  return entry;
}

MPDConfigManager::TeamMap teamMap(std::vector<TeamEntry> entries) {
  MPDConfigManager::TeamMap map;
  // Keyed by the raw id; with duplicate ids the first entry stays.
  for (auto& each : entries) map.emplace(each.id, each);
  return map;
}

// Anything that is not a regular file reads as absent, including a folder and a named pipe. A pipe
// is therefore never opened, so the read cannot block. is_regular_file follows symbolic links.
std::optional<std::string> fileBytes(const fs::path& file) {
  if (!fs::is_regular_file(file)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Creates the parent folders first; the bytes are written unchanged in binary mode.
void writeBytes(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

class MPDConfigManagerTest : public ::testing::Test {
 protected:
  // The store is main-actor state: this thread plays the main thread.
  void SetUp() override { g_main_context_acquire(g_main_context_default()); }
  // Runs what the tests queued on the main loop before giving up the default context, so no
  // callback from one test runs in the next.
  void TearDown() override {
    test::drainMain();
    g_main_context_release(g_main_context_default());
  }

  // Only messages of the manager's category, in the order they were logged.
  std::vector<std::string> logLines() const { return capture.messages("MPDConfigManager"); }
  // Reads the path directly, not through configFile(), so the expected location is checked as
  // well.
  std::optional<std::string> configBytes() const { return fileBytes(home.home() / "Pelk" / ".config.toml"); }

  // Lets the writes asked so far reach the disk, and their outcomes the log.
  void written() {
    // The held writes run first so their completions are posted; draining the main loop then
    // delivers those completions and their log lines.
    files.run();
    test::drainMain();
  }

  // Declared before the manager, so the temporary home, log capture and writer exist when the
  // manager is built and are destroyed after it.
  test::TemporaryHome home;
  test::LogCapture capture;
  test::HeldFileWrites files;
  // Built on the held writer, so its disk work waits in files until run.
  MPDConfigManager manager{files.writer()};
};

// ---------------------------------------------------------------------------------------------
// The file's text

struct FileTextCase {
  const char* what;
  MPDConfigManager::TeamMap teams;
  std::string bytes;
};

// For each list: the serialized text must match exactly, and writeConfig logs nothing until the
// disk answers. After written(), the file holds exactly those bytes and one log line gives their
// count. In the ordering case, "B" (0x42) comes before "b" (0x62) and "f", and the decomposed name
// sorts by its composed bytes after "f" while being written in its own spelling.
TEST_F(MPDConfigManagerTest, WritesTheExactTextForEachList) {
  const FileTextCase cases[] = {
      {"an empty list gives an empty file", {}, ""},
      {"one team without projects is its four lines and one line feed", teamMap({team("org_1", "Acme", true)}),
       "[[teams]]\nname = \"Acme\"\nid = \"org_1\"\nenabled = true\n"},
      {"two teams with projects, ordered by name rather than by id, flags as set",
       teamMap({team("org_a", "Zeta", false, {project("web", "git@example.com:zeta/web.git", false)}),
                team("org_b", "Acme", true, {project("api", "https://example.com/acme/api")})}),
       "[[teams]]\nname = \"Acme\"\nid = \"org_b\"\nenabled = true\n"
       "\n  [[teams.projects]]\n  name = \"api\"\n  server = \"https://example.com/acme/api\"\n  enabled = true\n"
       "\n[[teams]]\nname = \"Zeta\"\nid = \"org_a\"\nenabled = false\n"
       "\n  [[teams.projects]]\n  name = \"web\"\n  server = \"git@example.com:zeta/web.git\"\n  enabled = false\n"},
      {"projects by the bytes of their composed names (case first, then scalar order); equal team names by id",
       teamMap({team("org_2", "Same", true),
                team("org_1", "Same", true,
                     {project(decomposedE, "s1"), project("f", "s2"), project("b", "s3"), project("B", "s4")})}),
       "[[teams]]\nname = \"Same\"\nid = \"org_1\"\nenabled = true\n"
       "\n  [[teams.projects]]\n  name = \"B\"\n  server = \"s4\"\n  enabled = true\n"
       "\n  [[teams.projects]]\n  name = \"b\"\n  server = \"s3\"\n  enabled = true\n"
       "\n  [[teams.projects]]\n  name = \"f\"\n  server = \"s2\"\n  enabled = true\n"
       "\n  [[teams.projects]]\n  name = \"e\xCC\x81\"\n  server = \"s1\"\n  enabled = true\n"
       "\n[[teams]]\nname = \"Same\"\nid = \"org_2\"\nenabled = true\n"},
      {"backslashes and quotes escaped, other text (non-ASCII included) as it is",
       teamMap({team(R"(id\"x)", R"(Ac\me "Q" Zoë)", true)}),
       "[[teams]]\nname = \"Ac\\\\me \\\"Q\\\" Zo\xC3\xAB\"\nid = \"id\\\\\\\"x\"\nenabled = true\n"},
      {"control characters as TOML escapes",
       teamMap({team("t", std::string("a\tb\nc\rd\be\ff") + '\0' + "\x01\x1B\x1F\x7F", true)}),
       "[[teams]]\nname = \"a\\tb\\nc\\rd\\be\\ff\\u0000\\u0001\\u001B\\u001F\\u007F\"\nid = \"t\"\nenabled = true\n"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    // Clears the capture so each case sees only its own log lines.
    capture.clear();
    manager.teams.set(each.teams);
    EXPECT_EQ(manager.serializeConfig(), each.bytes);
    manager.writeConfig();
    EXPECT_THAT(logLines(), IsEmpty()) << "logged before the disk answered";
    written();
    EXPECT_EQ(configBytes(), each.bytes);
    EXPECT_THAT(logLines(), ElementsAre("Wrote config.toml (" + std::to_string(each.bytes.size()) + " bytes)"));
  }
}

// Sorting compares composed name bytes, then ids. "Beta" comes before "beta" because upper-case
// bytes are lower. The two "beta" teams order as id 1 then 5, then "f" follows, and the name
// starting with a decomposed accent sorts by its composed first byte, which is above every ASCII
// letter: 3, 1, 5, 4, 2.
TEST_F(MPDConfigManagerTest, SortedTeamsFollowTheComposedNameBytes) {
  manager.teams.set(teamMap({team("1", "beta", true), team("2", decomposedE + "clair", true), team("3", "Beta", true),
                             team("4", "f", true), team("5", "beta", true)}));
  std::vector<std::string> ids;
  for (const auto& each : manager.sortedTeams()) ids.push_back(each.id);
  EXPECT_THAT(ids, ElementsAre("3", "1", "5", "4", "2"));
}

// Whatever a name holds, the daemon's TOML reader accepts the file and sees the name whole, and
// so does this store's own reader.
TEST_F(MPDConfigManagerTest, HostileNamesSurviveTheDaemonsTOMLReaderAndARoundTrip) {
  // Each name serves at once as team id and name, project name and server, with both flags off, so
  // every string field of the file is exercised.
  const std::string hostile[] = {
      R"(say "hi")",
      R"(C:\path\)",
      R"(\")",
      R"(\\"")",
      "line\nfeed",
      "carriage\rreturn",
      "crlf\r\nend",
      "tab\there",
      std::string("nul") + '\0' + "byte",
      "del\x7F",
      "escape\x1B[31m",
      "bell\x07 and \x0B and \x0C",
      R"(\n is not a line feed)",
      R"(\u0041 stays text)",
      "  spaced out  ",
      "# not a comment",
      "name = \"injected\"\n[[teams]]",
      "Zo\xC3\xAB \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
      "next line \xC2\x85, line separator \xE2\x80\xA8, byte-order mark \xEF\xBB\xBF",
  };
  for (const std::string& name : hostile) {
    SCOPED_TRACE(visible(name));
    const auto expected = teamMap({team(name, name, false, {project(name, name, false)})});
    manager.teams.set(expected);
    manager.writeConfig();
    written();
    const auto bytes = configBytes();
    ASSERT_TRUE(bytes);

    // toml++ reports syntax errors as parse_error. The catch turns one into a test failure that
    // prints the escaped file, so the remaining checks for this name are skipped instead of the
    // test crashing.
    try {
      const toml::table parsed = toml::parse(*bytes);
      const auto* teams = parsed["teams"].as_array();
      ASSERT_TRUE(teams != nullptr && teams->size() == 1);
      const auto& first = *teams->get(0)->as_table();
      // value_or yields "?" when the key is missing or not a string, so a wrong type also fails
      // the comparison.
      EXPECT_EQ(visible(first["name"].value_or(std::string("?"))), visible(name));
      EXPECT_EQ(visible(first["id"].value_or(std::string("?"))), visible(name));
      // A missing or mistyped flag would read as true and fail the check.
      EXPECT_EQ(first["enabled"].value_or(true), false);
      const auto& projects = *first["projects"].as_array();
      ASSERT_EQ(projects.size(), 1u);
      EXPECT_EQ(visible((*projects.get(0)->as_table())["server"].value_or(std::string("?"))), visible(name));
    } catch (const toml::parse_error& error) {
      ADD_FAILURE() << "the daemon could not read the file: " << error.description() << "\n" << visible(*bytes);
    }

    // The store's own reader must rebuild the same map, keys included, from the same bytes.
    EXPECT_EQ(describe(MPDConfigManager::parseConfig(*bytes)), describe(expected));
  }
}

// ---------------------------------------------------------------------------------------------
// Reading a file

struct ParseCase {
  const char* what;
  std::string text;
  MPDConfigManager::TeamMap teams;
};

TEST(MPDConfigManagerParseTest, ReadsWhatItCanAndSkipsTheRest) {
  // The reader works line by line, not as a TOML parser. A value is everything after the first '='
  // on its line, trimmed. Quotes are removed and escapes resolved only when the whole value is one
  // quoted string. The last value given for a key wins. Teams are committed by id, with later
  // blocks replacing earlier ones. A project is kept only when it has both a name and a server.
  const ParseCase cases[] = {
      {"empty text", "", {}},
      {"a value without quotes is the bare trimmed text after the first equals sign",
       "[[teams]]\nname =   Acme = Corp  \nid=org\n", teamMap({team("org", "Acme = Corp", true)})},
      {"a quoted value followed by a comment is taken raw", "[[teams]]\nname = \"Acme\" # the team\nid = \"org\"\n",
       teamMap({team("org", "\"Acme\" # the team", true)})},
      {"only a bare lower-case true is true",
       "[[teams]]\nname = \"A\"\nid = \"1\"\nenabled = True\n[[teams]]\nname = \"B\"\nid = \"2\"\nenabled = \"true\"\n"
       "[[teams]]\nname = \"C\"\nid = \"3\"\nenabled = false\nenabled=true\n",
       teamMap({team("1", "A", false), team("2", "B", false), team("3", "C", true)})},
      {"keys before the first block belong to the first team, and so does an early project",
       "name = \"Early\"\n[[teams.projects]]\nname = \"p\"\nserver = \"s\"\n[[teams]]\nid = \"org\"\n",
       teamMap({team("org", "Early", true, {project("p", "s")})})},
      {"a block without an id merges into the next one, whose own keys win",
       "[[teams]]\nname = \"Old\"\nenabled = false\n  [[teams.projects]]\n  name = \"p\"\n  server = \"s\"\n"
       "[[teams]]\nname = \"New\"\nid = \"org\"\n",
       teamMap({team("org", "New", false, {project("p", "s")})})},
      {"carriage-return line ends make one line and no team",
       "[[teams]]\r\nname = \"A\"\r\nid = \"1\"\r\nenabled = true\r\n",
       {}},
      {"the later of two blocks with one id wins, projects included",
       "[[teams]]\nname = \"First\"\nid = \"org\"\n[[teams.projects]]\nname = \"p\"\nserver = \"s\"\n"
       "[[teams]]\nname = \"Second\"\nid = \"org\"\n",
       teamMap({team("org", "Second", true)})},
      {"a project lacking its name or its server is dropped; a later one of the same name replaces",
       "[[teams]]\nname = \"T\"\nid = \"t\"\n[[teams.projects]]\nname = \"no server\"\n"
       "[[teams.projects]]\nserver = \"no name\"\n[[teams.projects]]\nname = \"p\"\nserver = \"old\"\n"
       "[[teams.projects]]\nname = \"p\"\nserver = \"new\"\nenabled = false\n",
       teamMap({team("t", "T", true, {project("p", "new", false)})})},
      {"comments, lines without an equals sign, unknown keys and keys of the other section are skipped",
       "# written by hand\n[[teams]]\njust words\nname = \"T\"\nserver = \"x\"\ncolour = \"red\"\nid = \"t\"\n"
       "[[teams.projects]]\nid = \"x\"\nname = \"p\"\n# server = \"commented\"\nserver = \"s\"\n",
       teamMap({team("t", "T", true, {project("p", "s")})})},
      {"tabs and Unicode spaces are trimmed around lines, keys and values; other controls are not",
       "\t\xE3\x80\x80[[teams]] \xC2\xA0\n\tname\xE2\x80\x83=\t\"T\"\xE2\x80\xAF\nid = \"t\"\n\x0Bid = \"vt\"\n",
       teamMap({team("t", "T", true)})},
      {"a raw line feed inside quotes cuts the value, its opening quote kept",
       "[[teams]]\nname = \"Ac\nme\"\nid = \"t\"\n", teamMap({team("t", "\"Ac", true)})},
      {"escapes are resolved in one pass; unknown and invalid escapes stay as written",
       "[[teams]]\nname = \"a\\\\n|\\\\\\\"|\\t|\\u00e9|\\U0001F600|\\x|\\uD800|\\u12\"\nid = \"\"\n",
       teamMap({team("", "a\\n|\\\"|\t|\xC3\xA9|\xF0\x9F\x98\x80|\\x|\\uD800|\\u12", true)})},
      {"a lone double quote is not a quoted value", "[[teams]]\nname = \"\nid = \"t\"\n",
       teamMap({team("t", "\"", true)})},
      {"canonically equivalent ids are one team, keyed by the composed form; the record keeps its spelling",
       "[[teams]]\nname = \"A\"\nid = \"" + composedE + "\"\n[[teams]]\nname = \"B\"\nid = \"" + decomposedE +
           "\"\n[[teams.projects]]\nname = \"" + composedE + "\"\nserver = \"1\"\n[[teams.projects]]\nname = \"" +
           decomposedE + "\"\nserver = \"2\"\n",
       {{composedE, TeamEntry{decomposedE, "B", true, {{composedE, project(decomposedE, "2")}}}}}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    // Compared through describe, so keys, spellings and flags must all match, not just the entry
    // count.
    EXPECT_EQ(describe(MPDConfigManager::parseConfig(each.text)), describe(each.teams));
  }
}

// ---------------------------------------------------------------------------------------------
// The page's reports

TEST_F(MPDConfigManagerTest, SyncAllProjectsKeepsKnownFlagsEnablesNewOnesAndDropsWhatIsNotNamed) {
  // Sets up a known list: org_1 with two projects and org_2 without any. All three flags of org_1
  // are then switched off and written, and the log is cleared so only the second sync's lines
  // remain.
  manager.syncAllProjects(json::parse(R"({"teams": [
      {"id": "org_1", "name": "Acme", "projects": [
          {"name": "api", "remoteUrl": "u1"}, {"name": ")" +
                                      composedE + R"(t", "remoteUrl": "u2"}]},
      {"id": "org_2", "name": "Gone", "projects": []}]})"));
  manager.setProjectEnabled("org_1", "api", false);
  manager.setProjectEnabled("org_1", composedE + "t", false);
  auto switched = manager.teams.get();
  switched.at("org_1").enabled = false;
  manager.teams.set(switched);
  manager.writeConfig();
  written();
  capture.clear();

  // The second sync renames org_1, moves api to a new address, names the accented project in its
  // decomposed spelling, adds "new", leaves out org_2 and adds org_3 with no projects.
  // Switched-off flags survive because the accented project is matched by its composed key, while
  // the record takes the payload's spelling. New entries come in enabled, and the team not named
  // disappears.
  manager.syncAllProjects(json::parse(R"({"teams": [
      {"id": "org_1", "name": "Acme Renamed", "projects": [
          {"name": "api", "remoteUrl": "u1-moved"}, {"name": ")" +
                                      decomposedE + R"(t", "remoteUrl": "u2"},
          {"name": "new", "remoteUrl": "u3"}]},
      {"id": "org_3", "name": "Fresh"}]})"));
  written();

  const auto expected =
      MPDConfigManager::TeamMap{{"org_1", TeamEntry{"org_1",
                                                    "Acme Renamed",
                                                    false,
                                                    {{"api", project("api", "u1-moved", false)},
                                                     {composedE + "t", project(decomposedE + "t", "u2", false)},
                                                     {"new", project("new", "u3", true)}}}},
                                {"org_3", team("org_3", "Fresh", true)}};
  EXPECT_EQ(describe(manager.teams.get()), describe(expected));
  EXPECT_EQ(configBytes(), manager.serializeConfig());
  EXPECT_THAT(configBytes().value_or(""), ::testing::Not(::testing::HasSubstr("Gone")));
  // The count is logged when the write is asked for, the write's own line once the disk answered.
  EXPECT_THAT(logLines(), ElementsAre("syncAllProjects: wrote config with 2 team(s)",
                                      "Wrote config.toml (" + std::to_string(configBytes()->size()) + " bytes)"));
}

struct PayloadCase {
  const char* what;
  std::string payload;
  std::optional<MPDConfigManager::TeamMap> teams;  // absent: list and file left as they were
  // Error-level messages of the manager, in the order expected.
  std::vector<std::string> errors;
};

// Each case starts from a written file holding the list below. A payload that is not an object, or
// whose teams member is not an array of objects, is refused whole: one error, no change and no
// write. Otherwise the list is replaced by the well-formed teams, and each skipped team or project
// logs one error. A projects member that is not an array of objects gives the team no projects and
// logs nothing, even when some elements are objects.
TEST_F(MPDConfigManagerTest, SyncAllProjectsTakesWhatIsWellFormedAndRefusesAPayloadWithoutATeamsArray) {
  const std::string missingArray = "syncAllProjects: missing 'teams' array in payload";
  const std::string badTeam = "syncAllProjects: team missing id or name, skipping";
  const std::string badProject = "syncAllProjects: project missing name or remoteUrl, skipping";
  const PayloadCase cases[] = {
      {"no teams member", R"({"team": []})", std::nullopt, {missingArray}},
      {"teams is not an array", R"({"teams": {"id": "x", "name": "y"}})", std::nullopt, {missingArray}},
      {"one element is not an object", R"({"teams": [{"id": "x", "name": "y"}, 3]})", std::nullopt, {missingArray}},
      {"the payload is not an object", R"([{"teams": []}])", std::nullopt, {missingArray}},
      {"an empty array empties the list", R"({"teams": []})", MPDConfigManager::TeamMap{}, {}},
      {"teams without a string id or name are skipped",
       R"({"teams": [{"id": 7, "name": "n"}, {"name": "n"}, {"id": "x", "name": null}, {"id": "ok", "name": "Ok"}]})",
       teamMap({team("ok", "Ok", true)}),
       {badTeam, badTeam, badTeam}},
      {"projects that are not an array of objects give a team without projects, silently",
       R"({"teams": [{"id": "a", "name": "A", "projects": [{"name": "p", "remoteUrl": "u"}, "p2"]},
                    {"id": "b", "name": "B", "projects": {"name": "p", "remoteUrl": "u"}}]})",
       teamMap({team("a", "A", true), team("b", "B", true)}),
       {}},
      {"projects without a string name or remoteUrl are skipped; a later duplicate replaces",
       R"({"teams": [{"id": "a", "name": "A", "projects": [{"name": "p"}, {"remoteUrl": "u"},
           {"name": "q", "remoteUrl": 1}, {"name": "p", "remoteUrl": "u1"}, {"name": "p", "remoteUrl": "u2"}]}]})",
       teamMap({team("a", "A", true, {project("p", "u2")})}),
       {badProject, badProject, badProject}},
      {"a later team of the same id replaces the earlier, projects included",
       R"({"teams": [{"id": "a", "name": "First", "projects": [{"name": "p", "remoteUrl": "u"}]},
                    {"id": "a", "name": "Second"}]})",
       teamMap({team("a", "Second", true)}),
       {}},
  };
  const auto before = teamMap({team("keep", "Kept", false, {project("p", "u", false)})});
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    manager.teams.set(before);
    manager.writeConfig();
    written();
    const auto bytesBefore = configBytes();
    capture.clear();

    manager.syncAllProjects(json::parse(each.payload));
    written();

    std::vector<std::string> errors;
    // Keeps only error-level records of the manager, so the info line about the write does not
    // disturb the comparison.
    for (const auto& record : capture.records()) {
      if (record.category == "MPDConfigManager" && record.level == core::LogLevel::error)
        errors.push_back(record.message);
    }
    EXPECT_EQ(errors, each.errors);
    // A refused payload asks for no write, so the file bytes and the log, which holds only the
    // refusal, are as before.
    if (!each.teams) {
      EXPECT_EQ(describe(manager.teams.get()), describe(before));
      EXPECT_EQ(configBytes(), bytesBefore);
      EXPECT_THAT(logLines(), ElementsAre(missingArray));
    } else {
      EXPECT_EQ(describe(manager.teams.get()), describe(*each.teams));
      EXPECT_EQ(configBytes(), manager.serializeConfig());
      // Contains is used because the skip errors are logged too; the write's own line, which comes
      // once the disk answers, is always last.
      EXPECT_THAT(logLines(), ::testing::Contains("syncAllProjects: wrote config with " +
                                                  std::to_string(each.teams->size()) + " team(s)"));
      EXPECT_EQ(logLines().back(), "Wrote config.toml (" + std::to_string(configBytes()->size()) + " bytes)");
    }
  }
}

struct ChangeCase {
  const char* what;
  std::string payload;
  MPDConfigManager::TeamMap teams;
  std::vector<std::string> log;  // without the write's own debug line
  // Whether a file must exist afterwards; every case starts with none.
  bool writes;
};

// Each case removes the file first, so a file afterwards proves a write was asked. "created" gives
// an existing project its new address and switches it on, but keeps the team's name. A team
// missing from the list is inserted before the action is looked at, so it stays in memory even
// when the action writes nothing. Invalid payloads insert nothing. Project and team names are
// logged as "<private>".
TEST_F(MPDConfigManagerTest, ProjectListChangedAppliesOneChange) {
  const auto before = teamMap({team("org", "Acme", true, {project("api", "u", false), project("web", "w", true)})});
  const ChangeCase cases[] = {
      {"created switches a switched-off project on again with its new address",
       R"({"action": "created", "orgId": "org", "orgName": "Other name", "project": {"name": "api", "remoteUrl": "u2"}})",
       teamMap({team("org", "Acme", true, {project("api", "u2", true), project("web", "w", true)})}),
       {"projectListChanged: added project '<private>' to team '<private>'"},
       true},
      {"created without a remoteUrl still inserts the new team, but writes nothing",
       R"({"action": "created", "orgId": "new", "orgName": "New", "project": {"name": "p"}})",
       teamMap({before.at("org"), team("new", "New", true)}),
       {"projectListChanged: created project missing remoteUrl"},
       false},
      {"deleted switches the project off and keeps it",
       R"({"action": "deleted", "orgId": "org", "orgName": "Acme", "project": {"name": "web"}})",
       teamMap({team("org", "Acme", true, {project("api", "u", false), project("web", "w", false)})}),
       {"projectListChanged: disabled project '<private>' in team '<private>'"},
       true},
      {"deleted for a team not in the list inserts it, empty and enabled, and writes it",
       R"({"action": "deleted", "orgId": "new", "orgName": "New", "project": {"name": "p"}})",
       teamMap({before.at("org"), team("new", "New", true)}),
       {"projectListChanged: disabled project '<private>' in team '<private>'"},
       true},
      {"an unknown action (case counts) keeps the inserted team in memory only",
       R"({"action": "Created", "orgId": "new", "orgName": "New", "project": {"name": "p", "remoteUrl": "u"}})",
       teamMap({before.at("org"), team("new", "New", true)}),
       {"projectListChanged: unknown action '<private>'"},
       false},
      {"a missing or mistyped field changes nothing",
       R"({"action": "created", "orgId": "new", "orgName": 5, "project": {"name": "p", "remoteUrl": "u"}})",
       before,
       {"projectListChanged: missing required fields in payload"},
       false},
      {"a project that is not an object changes nothing",
       R"({"action": "deleted", "orgId": "new", "orgName": "New", "project": ["name", "p"]})",
       before,
       {"projectListChanged: missing required fields in payload"},
       false},
      {"a project without a string name changes nothing",
       R"({"action": "deleted", "orgId": "new", "orgName": "New", "project": {"remoteUrl": "u"}})",
       before,
       {"projectListChanged: missing required fields in payload"},
       false},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    std::error_code ignored;
    // Errors are ignored so a file already missing is not a failure.
    fs::remove(MPDConfigManager::configFile(), ignored);
    manager.teams.set(before);
    capture.clear();

    manager.projectListChanged(json::parse(each.payload));
    written();

    EXPECT_EQ(describe(manager.teams.get()), describe(each.teams));
    std::vector<std::string> lines = logLines();
    // The write's own line comes last once the disk answers; it is removed so the remaining lines
    // compare with the case's expected log.
    if (each.writes) {
      ASSERT_TRUE(configBytes());
      EXPECT_EQ(*configBytes(), manager.serializeConfig());
      EXPECT_EQ(lines.back(), "Wrote config.toml (" + std::to_string(configBytes()->size()) + " bytes)");
      lines.pop_back();
    } else {
      EXPECT_FALSE(configBytes());
    }
    EXPECT_EQ(lines, each.log);
  }
}

// A team that does not exist still triggers a write of the list as it is. Projects are found by
// composed key, so the decomposed spelling switches off the composed project, while "B" does not
// match "b" and changes nothing.
TEST_F(MPDConfigManagerTest, SetProjectEnabledSwitchesOneProjectAndAlwaysRewritesTheFile) {
  manager.teams.set(teamMap({team("org", "Acme", true, {project(composedE, "u"), project("b", "v")})}));

  manager.setProjectEnabled("unknown", "b", false);
  written();
  ASSERT_TRUE(configBytes());
  EXPECT_EQ(*configBytes(), manager.serializeConfig());

  manager.setProjectEnabled("org", decomposedE, false);
  manager.setProjectEnabled("org", "B", false);
  written();
  EXPECT_EQ(describe(manager.teams.get()),
            describe(teamMap({team("org", "Acme", true, {project(composedE, "u", false), project("b", "v")})})));
  EXPECT_EQ(configBytes(), manager.serializeConfig());
}

// ---------------------------------------------------------------------------------------------
// Clearing and loading

TEST_F(MPDConfigManagerTest, ClearConfigEmptiesTheListAndDeletesTheFileButNotTheFolder) {
  // Both runs must end alike: an empty list, no file, the Pelk folder kept and one "Config
  // cleared" line, even when there was no file to remove.
  for (const bool fileThere : {true, false}) {
    SCOPED_TRACE(fileThere ? "with a file" : "without a file");
    manager.teams.set(teamMap({team("org", "Acme", true)}));
    if (fileThere) {
      manager.writeConfig();
      written();
      ASSERT_TRUE(configBytes());
    }
    capture.clear();

    manager.clearConfig();
    written();

    EXPECT_THAT(manager.teams.get(), IsEmpty());
    EXPECT_FALSE(fs::exists(MPDConfigManager::configFile()));
    EXPECT_TRUE(fs::is_directory(home.home() / "Pelk"));
    EXPECT_THAT(logLines(), ElementsAre("Config cleared"));
  }
}

TEST_F(MPDConfigManagerTest, LoadConfigReplacesTheListWithTheFileOrKeepsItWhenTheFileCannotBeRead) {
  // Each case starts from a held list in memory. Anything that cannot be read as UTF-8 text from a
  // regular file leaves that list in place with a debug line. A readable file, even an empty one,
  // replaces the list and logs the team count at info level. Each case must produce exactly one
  // record, level included.
  const auto held = teamMap({team("held", "Held", true)});
  const std::string twoTeams =
      "[[teams]]\nname=\"A\"\nid=\"a\"\n  # odd spacing is kept\n[[teams]]\nname=\"B\"\nid=\"b\"\n";
  struct Case {
    const char* what;
    std::optional<std::string> file;
    MPDConfigManager::TeamMap teams;
    std::string logLine;
    core::LogLevel level;
    bool folderInstead = false;  // a folder where the file should be
    bool fifoInstead = false;    // a named pipe nobody writes to: opening it for reading would wait
  };
  const Case cases[] = {
      {"no file", std::nullopt, held, "No config.toml on disk to load", core::LogLevel::debug},
      {"a folder in the file's place", std::nullopt, held, "No config.toml on disk to load", core::LogLevel::debug,
       true},
      {"a named pipe in the file's place", std::nullopt, held, "No config.toml on disk to load",
       core::LogLevel::debug, false, true},
      {"not UTF-8", std::string("[[teams]]\nname = \"\xFF\"\nid = \"x\"\n"), held, "No config.toml on disk to load",
       core::LogLevel::debug},
      {"an empty file", std::string(), {}, "Loaded config from disk: 0 team(s)", core::LogLevel::info},
      {"two teams", twoTeams, teamMap({team("a", "A", true), team("b", "B", true)}),
       "Loaded config from disk: 2 team(s)", core::LogLevel::info},
      {"a NUL byte is a character like any other", "[[teams]]\nname = \"N\0L\"\nid = \"n\"\n"s,
       teamMap({team("n", std::string("N\0L", 3), true)}), "Loaded config from disk: 1 team(s)", core::LogLevel::info},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    std::error_code ignored;
    // remove_all, because an earlier case may have left a folder at the file's path.
    fs::remove_all(MPDConfigManager::configFile(), ignored);
    if (each.file) writeBytes(MPDConfigManager::configFile(), *each.file);
    if (each.folderInstead) fs::create_directories(MPDConfigManager::configFile());
    if (each.fifoInstead) {
      // mkfifo does not create parent folders, so the Pelk folder is made first.
      fs::create_directories(MPDConfigManager::folder());
      ASSERT_EQ(::mkfifo(MPDConfigManager::configFile().c_str(), 0600), 0);
    }
    manager.teams.set(held);
    capture.clear();

    manager.loadConfig();

    EXPECT_EQ(describe(manager.teams.get()), describe(each.teams));
    EXPECT_THAT(capture.records(),
                ElementsAre(core::LogRecord{each.level, "com.pelk.desktop", "MPDConfigManager", each.logLine}));
    if (!each.fifoInstead) {
      EXPECT_EQ(configBytes(), each.file) << "loading never writes";
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Off the main thread

// The file is written and removed by the background writer: the caller never waits for the disk,
// the outcome is logged on the main thread once the disk has answered, and until then a load
// takes what was last asked for, not what the disk still holds.
TEST_F(MPDConfigManagerTest, ChangesReturnBeforeTheDiskAndALoadRightAfterThemSeesThem) {
  // Owned by the sink too: an assertion that ends the test early leaves the sink nothing dangling.
  const auto lines = std::make_shared<std::vector<std::pair<std::string, bool>>>();
  // Records every manager message together with whether it was logged on the main executor.
  const auto sink = core::Logger::addSink([lines](const core::LogRecord& record) {
    if (record.category == "MPDConfigManager") lines->emplace_back(record.message, core::MainExecutor::isCurrent());
  });
  manager.teams.set(teamMap({team("old", "Old", true)}));
  manager.writeConfig();
  written();
  const auto before = configBytes();
  ASSERT_TRUE(before);
  const auto held = teamMap({team("held", "Held", true)});

  // The sync asks for a write that has not run yet: the disk still holds the old file. A load must
  // nevertheless return the list just asked for, not the disk's old one.
  manager.syncAllProjects(json::parse(
      R"({"teams": [{"id": "org", "name": "Acme", "projects": [{"name": "api", "remoteUrl": "u"}]}]})"));
  const auto asked = manager.teams.get();
  EXPECT_EQ(configBytes(), before) << "the caller waited for the disk";
  manager.teams.set(held);
  manager.loadConfig();
  EXPECT_EQ(describe(manager.teams.get()), describe(asked)) << "the load read the disk's old list";

  // A clear asked after it: no file to load, whatever the disk still holds.
  manager.clearConfig();
  manager.teams.set(held);
  // With a clear pending, the load finds no file, so the held list stays; the disk still holds the
  // old bytes until written() runs.
  manager.loadConfig();
  EXPECT_EQ(describe(manager.teams.get()), describe(held));
  EXPECT_EQ(logLines().back(), "No config.toml on disk to load");
  EXPECT_EQ(configBytes(), before);

  // The write and the clear run in the order asked, so the file ends up removed. With nothing
  // pending, a later load reads the disk again.
  written();
  EXPECT_FALSE(configBytes());
  // The disk has answered: the load reads it again.
  writeBytes(MPDConfigManager::configFile(), "[[teams]]\nname = \"Disk\"\nid = \"disk\"\n");
  manager.loadConfig();
  EXPECT_EQ(describe(manager.teams.get()), describe(teamMap({team("disk", "Disk", true)})));

  core::Logger::removeSink(sink);
  const auto& linesOnMain = *lines;
  // At least one write completion must have been logged, and every manager line, including that
  // one, must have come from the main thread.
  const auto wrote = std::find_if(linesOnMain.begin(), linesOnMain.end(),
                                  [](const auto& line) { return line.first.starts_with("Wrote config.toml"); });
  ASSERT_NE(wrote, linesOnMain.end());
  EXPECT_TRUE(std::all_of(linesOnMain.begin(), linesOnMain.end(), [](const auto& line) { return line.second; }))
      << "a line was logged off the main thread";
}

// Only the newest state asked for reaches the disk, and a clear and a write are never swapped.
TEST_F(MPDConfigManagerTest, WritesAndClearsEndAsLastAsked) {
  // The operations are only queued; written() then runs them. The outcome must match the last
  // operation: the serialized list on disk, or no file at all. The last log line must match that
  // operation as well. Each case starts from a file holding other bytes.
  enum class Op { write, clear };
  struct Case {
    const char* what;
    std::vector<Op> ops;
    bool fileAfter;
  };
  const Case cases[] = {
      {"write, then clear", {Op::write, Op::clear}, false},
      {"clear, then write", {Op::clear, Op::write}, true},
      {"write, clear, write", {Op::write, Op::clear, Op::write}, true},
      {"clear, write, clear", {Op::clear, Op::write, Op::clear}, false},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    writeBytes(MPDConfigManager::configFile(), "earlier");
    capture.clear();
    for (const Op op : each.ops) {
      if (op == Op::clear) {
        manager.clearConfig();
      } else {
        manager.teams.set(teamMap({team("org", "Acme", true)}));
        manager.writeConfig();
      }
    }
    written();
    if (each.fileAfter) {
      EXPECT_EQ(configBytes(), manager.serializeConfig());
      EXPECT_EQ(logLines().back(), "Wrote config.toml (" + std::to_string(configBytes()->size()) + " bytes)");
    } else {
      EXPECT_FALSE(configBytes());
      EXPECT_EQ(logLines().back(), "Config cleared");
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Failed writes

// Writes to regular files beyond `bytes` fail with EFBIG while it lives (instead of raising
// SIGXFSZ): a disk that fills up in the middle of a write.
class FileSizeLimit {
 public:
  // SIGXFSZ is ignored before the limit is lowered, so an oversized write fails with EFBIG instead
  // of ending the process. Only the soft limit is changed.
  explicit FileSizeLimit(rlim_t bytes) : oldHandler_(std::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limited = old_;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  // Restores the old limit before the old signal handler, the reverse of the constructor's order.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
  }
  // A copy would restore the limit and handler a second time.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*oldHandler_)(int);
};

// The new text is longer than the previous file by more than eight bytes, so with the limit set
// just above the previous size the write fails partway. The old file must stay whole, no temporary
// file may remain in the folder, and the new list stays in memory. The log shows the earlier
// write, the count and the failure with its detail hidden.
TEST_F(MPDConfigManagerTest, AFailedWriteLogsLeavesWhatWasOnDiskAndKeepsTheNewListInMemory) {
  const json payload = json::parse(
      R"({"teams": [{"id": "org", "name": "A name long enough to pass the limit", "projects": [
          {"name": "api", "remoteUrl": "https://example.com/a/long/enough/address"}]}]})");
  const fs::path pelk = home.home() / "Pelk";

  // A previous file, and a write that fails halfway through the new one.
  manager.teams.set(teamMap({team("old", "Old", true)}));
  manager.writeConfig();
  written();
  const auto previous = configBytes();
  ASSERT_TRUE(previous);
  {
    // Files may grow to eight bytes beyond the previous file's size, which lets the old size fit
    // but not the new text.
    FileSizeLimit limit(previous->size() + 8);
    manager.syncAllProjects(payload);
    written();
  }
  EXPECT_EQ(configBytes(), previous);
  // Only the config file may remain; a leftover partial file would make two entries.
  EXPECT_EQ(std::distance(fs::directory_iterator(pelk), fs::directory_iterator()), 1) << "no temporary file left";
  EXPECT_EQ(manager.teams.get().begin()->first, "org");
  EXPECT_THAT(logLines(),
              ElementsAre("Wrote config.toml (" + std::to_string(previous->size()) + " bytes)",
                          "syncAllProjects: wrote config with 1 team(s)", "Failed to write config.toml: <private>"));

  // ~/Pelk is a file: nothing can be written into it, and it stays as it was.
  fs::remove_all(pelk);
  // With a regular file at the Pelk path, nothing can be created inside it, and the file must keep
  // its bytes.
  writeBytes(pelk, "not a folder");
  capture.clear();
  manager.syncAllProjects(payload);
  written();
  EXPECT_EQ(fileBytes(pelk), "not a folder");
  EXPECT_THAT(logLines(),
              ElementsAre("syncAllProjects: wrote config with 1 team(s)", "Failed to write config.toml: <private>"));

  // The home folder cannot hold ~/Pelk at all.
  const fs::path blocked = home.root() / "blocked";
  writeBytes(blocked, "");
  ::setenv("HOME", (blocked / "home").c_str(), 1);
  capture.clear();
  manager.syncAllProjects(payload);
  written();
  EXPECT_THAT(logLines(),
              ElementsAre("syncAllProjects: wrote config with 1 team(s)", "Failed to create ~/Pelk/: <private>"));
}

// ---------------------------------------------------------------------------------------------
// Observers

TEST_F(MPDConfigManagerTest, ObserversAreToldBeforeAndAfterEachChange) {
  // willChange fires before each change with the old list still readable, and didChange fires
  // after with the new one. The refused payload fires nothing. The two-team sync gives "will 0,
  // did 2", and the clear gives "will 2, did 0".
  std::vector<std::string> events;
  manager.teams.willChange().connect(
      [&] { events.push_back("will, holding " + std::to_string(manager.teams.get().size())); });
  manager.teams.didChange().connect(
      [&](const MPDConfigManager::TeamMap& now) { events.push_back("did, now " + std::to_string(now.size())); });

  manager.syncAllProjects(json::parse(R"({"teams": [{"id": "a", "name": "A"}, {"id": "b", "name": "B"}]})"));
  manager.syncAllProjects(json::parse(R"({"teams": "not an array"})"));
  manager.clearConfig();

  EXPECT_THAT(events, ElementsAre("will, holding 0", "did, now 2", "will, holding 2", "did, now 0"));
}

}  // namespace
}  // namespace pelk
