/*
 * Checks how PropertyListReader turns launchd agent lists into AgentDefinition values. The table
 * feeds malformed lists to parse and expects an AgentDefinitionError that starts with the given
 * path and names the problem. Other tests read one agent written as XML and as binary, default the
 * optional keys, and check how read reports a file it cannot open.
 */
#include "Tools/launchctl/PropertyListReader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include <ostream>
#include <string>

#include "Tests/Support/TemporaryHome.h"
#include "Tests/Tools/launchctl/AgentPlist.h"
#include "Tools/launchctl/AgentDefinitionError.h"

namespace pelk::launchctl {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Wraps a root element in the XML header and plist element, so table rows give only the body.
std::string plist(const std::string& root) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + root + "</plist>\n";
}

// Reserves the final size first, since the deep-nesting row builds two strings of several
// megabytes.
std::string repeated(const std::string& text, std::size_t times) {
  std::string result;
  result.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) result += text;
  return result;
}

const std::string kLabel = "<key>Label</key><string>com.pelk.mpd</string>";
// A one-byte string holding a zero byte; string concatenation keeps it inside the data.
const std::string nul(1, '\0');
const std::string kArguments = "<key>ProgramArguments</key><array><string>/opt/pelk</string></array>";

struct MalformedCase {
  const char* name;
  friend void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }
  std::string data;
  // A substring the error must contain after the path prefix.
  const char* problem;
};

class PropertyListMalformedTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(PropertyListMalformedTest, IsRefusedWithTheFileAndTheProblem) {
  try {
    // The path is used only to prefix messages; parse reads nothing from disk here.
    PropertyListReader::parse(GetParam().data, "/home/ann/agents/com.pelk.mpd.plist");
    // Reached only if parse returns instead of throwing.
    FAIL() << "accepted";
  } catch (const AgentDefinitionError& e) {
    EXPECT_THAT(e.what(), StartsWith("/home/ann/agents/com.pelk.mpd.plist: "));
    EXPECT_THAT(e.what(), HasSubstr(GetParam().problem));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, PropertyListMalformedTest,
    ::testing::Values(
        MalformedCase{"empty_file", "", "is empty"},
        // The parser recurses once per level: this depth would exhaust the stack before it ends.
        MalformedCase{"nested_a_million_levels_deep", plist(repeated("<array>", 1000000) + repeated("</array>", 1000000)),
                      "is too large"},
        MalformedCase{"not_a_property_list", "Label = com.pelk.mpd\n", "is not a property list"},
        MalformedCase{"truncated_xml", plist("<dict>" + kLabel).substr(0, 60), "is not a property list"},
        MalformedCase{"root_is_an_array", plist("<array><string>x</string></array>"), "root is not a dictionary"},
        MalformedCase{"no_label", plist("<dict>" + kArguments + "</dict>"), "\"Label\" is missing"},
        MalformedCase{"label_not_a_string", plist("<dict><key>Label</key><integer>3</integer>" + kArguments + "</dict>"),
                      "\"Label\" is not a string"},
        MalformedCase{"label_empty", plist("<dict><key>Label</key><string></string>" + kArguments + "</dict>"),
                      "\"Label\" is empty"},
        MalformedCase{"label_leaves_the_folder",
                      plist("<dict><key>Label</key><string>../../x</string>" + kArguments + "</dict>"), "may hold only"},
        MalformedCase{"label_names_a_template",
                      plist("<dict><key>Label</key><string>pelk@x</string>" + kArguments + "</dict>"), "may hold only"},
        MalformedCase{"label_starts_with_a_dash",
                      plist("<dict><key>Label</key><string>-x</string>" + kArguments + "</dict>"), "must not start"},
        MalformedCase{"no_program_arguments", plist("<dict>" + kLabel + "</dict>"), "\"ProgramArguments\" is missing"},
        MalformedCase{"program_arguments_a_string",
                      plist("<dict>" + kLabel + "<key>ProgramArguments</key><string>/opt/pelk</string></dict>"),
                      "\"ProgramArguments\" is not an array"},
        MalformedCase{"program_arguments_empty", plist("<dict>" + kLabel + "<key>ProgramArguments</key><array/></dict>"),
                      "\"ProgramArguments\" is empty"},
        MalformedCase{"program_argument_not_a_string",
                      plist("<dict>" + kLabel +
                            "<key>ProgramArguments</key><array><string>/opt/pelk</string><true/></array></dict>"),
                      "item 1 is not a string"},
        MalformedCase{"program_empty",
                      plist("<dict>" + kLabel + "<key>ProgramArguments</key><array><string></string></array></dict>"),
                      "names an empty program"},
        MalformedCase{"run_at_load_a_string",
                      plist("<dict>" + kLabel + kArguments + "<key>RunAtLoad</key><string>yes</string></dict>"),
                      "\"RunAtLoad\" is not a boolean"},
        MalformedCase{"keep_alive_a_number",
                      plist("<dict>" + kLabel + kArguments + "<key>KeepAlive</key><integer>1</integer></dict>"),
                      "\"KeepAlive\" is not a boolean"},
        MalformedCase{"relative_log",
                      plist("<dict>" + kLabel + kArguments + "<key>StandardOutPath</key><string>log</string></dict>"),
                      "\"StandardOutPath\" is not an absolute path"},
        MalformedCase{"error_log_not_a_string",
                      plist("<dict>" + kLabel + kArguments + "<key>StandardErrorPath</key><false/></dict>"),
                      "\"StandardErrorPath\" is not a string"},
        // A NUL byte inside a string: refused, neither cut off at the NUL nor ending the process.
        MalformedCase{"label_with_a_nul",
                      plist("<dict><key>Label</key><string>com.pelk" + nul + "x</string>" + kArguments + "</dict>"),
                      "\"Label\" holds a NUL character"},
        MalformedCase{"program_with_a_nul",
                      plist("<dict>" + kLabel + "<key>ProgramArguments</key><array><string>/opt/pelk" + nul +
                            "/../x</string></array></dict>"),
                      "\"ProgramArguments\" holds a NUL character"},
        MalformedCase{"log_with_a_nul",
                      plist("<dict>" + kLabel + kArguments + "<key>StandardOutPath</key><string>/tmp/log" + nul +
                            "x</string></dict>"),
                      "\"StandardOutPath\" holds a NUL character"}),
    [](const auto& info) { return std::string(info.param.name); });

// Both encodings of the same agent must yield the same definition.
TEST(PropertyListReaderTest, ReadsTheAgentTheSyncServiceWritesInXmlAndInBinary) {
  test::AgentPlist agent;
  agent.label = "com.pelk.mpd";
  agent.programArguments = {"/usr/libexec/pelk-desktop/pelk", "mpd", "run-daemon"};
  agent.standardOutPath = "/home/ann/Pelk/.service.log";
  agent.standardErrorPath = "/home/ann/Pelk/.service.err";
  for (const std::string& data : {agent.xml(), agent.binary()}) {
    const AgentDefinition definition = PropertyListReader::parse(data, "agent.plist");
    EXPECT_EQ(definition.label, "com.pelk.mpd");
    EXPECT_THAT(definition.programArguments, ElementsAre("/usr/libexec/pelk-desktop/pelk", "mpd", "run-daemon"));
    EXPECT_TRUE(definition.runAtLoad);
    EXPECT_TRUE(definition.keepAlive);
    EXPECT_EQ(definition.standardOutPath, "/home/ann/Pelk/.service.log");
    EXPECT_EQ(definition.standardErrorPath, "/home/ann/Pelk/.service.err");
  }
}

// ThrottleInterval is not read, so its presence must not cause an error.
TEST(PropertyListReaderTest, AbsentOptionalKeysMeanOffAndUnknownKeysAreIgnored) {
  const AgentDefinition definition = PropertyListReader::parse(
      plist("<dict>" + kLabel + kArguments + "<key>ThrottleInterval</key><integer>5</integer></dict>"), "agent.plist");
  EXPECT_FALSE(definition.runAtLoad);
  EXPECT_FALSE(definition.keepAlive);
  // The log paths are optionals, so absent keys stay empty instead of becoming "".
  EXPECT_FALSE(definition.standardOutPath);
  EXPECT_FALSE(definition.standardErrorPath);
}

TEST(PropertyListReaderTest, AFileThatCannotBeReadIsNamedWithTheReason) {
  pelk::test::TemporaryHome home;
  const auto folder = home.root() / "LaunchAgents";
  std::filesystem::create_directories(folder);
  const auto pipe = folder / "pipe.plist";
  // A FIFO with no writer tests the not-a-regular-file refusal without the test blocking.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const struct {
    std::filesystem::path file;
    std::string reason;
  } cases[] = {
      {folder / "com.pelk.mpd.plist", "No such file or directory"},
      // Nobody writes to it: a plain open for reading would wait for a writer for good.
      {pipe, "not a regular file"},
  };
  for (const auto& each : cases) {
    try {
      PropertyListReader::read(each.file);
      // ADD_FAILURE does not stop the test, so the loop still checks the next case.
      ADD_FAILURE() << "read " << each.file;
    } catch (const AgentDefinitionError& e) {
      // The message is matched in full: path, ": cannot be read: ", then the reason.
      EXPECT_EQ(std::string(e.what()), each.file.string() + ": cannot be read: " + each.reason);
    }
  }
}

}  // namespace
}  // namespace pelk::launchctl
