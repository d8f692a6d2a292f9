// The launch agent: its property list on disk, the launchctl runs it asks for (recorded by a
// manager whose runLaunchctl is scripted, or real runs of a script standing in for launchctl), its
// log lines, the daemon's process-id file, and the liveness check one second after a start, on
// the test clock, with its notification at a fake notification server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Pelk/Core/NotificationPoster.h"
#include "Pelk/Sync/MPDServiceManager.h"
#include "Pelk/Sync/ProcessID.h"
#include "Platform/Core/LogLevel.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Platform/Desktop/DesktopNotifications.h"
#include "Tests/Fakes/FakeNotificationServer.h"
#include "Tests/Fakes/PrivateSessionBus.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Support/TemporaryHome.h"

namespace pelk {
namespace {

using namespace std::chrono_literals;
using core::awaitable;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

using Result = MPDServiceManager::LaunchctlResult;

// Reads the whole file in binary mode. A file that cannot be opened reads as an empty string.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Makes the parent folders first, so tests can write the pid file or a list into folders that do
// not exist yet.
void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Deleter that lets Plist own a root node from the plist library and free it with plist_free.
struct PlistFree {
  void operator()(void* node) const noexcept { plist_free(static_cast<plist_t>(node)); }
};
using Plist = std::unique_ptr<void, PlistFree>;

// root starts null and empty input is never parsed, so empty or unparsable bytes give an empty
// Plist. Both XML and binary forms are accepted.
Plist parseList(const std::string& bytes) {
  plist_t root = nullptr;
  if (!bytes.empty()) plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
  return Plist(root);
}

// Copies using the length the library reports rather than stopping at a terminator. A null or
// non-string node gives nullopt.
std::optional<std::string> stringAt(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  std::uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  return std::string(text, length);
}

// The executable the list on disk names, or none when there is no list or it names none.
std::optional<std::string> listedExecutable(const fs::path& path) {
  if (!fs::exists(path)) return std::nullopt;
  const Plist root = parseList(readFile(path));
  // The root must be a dictionary, ProgramArguments an array and its first item a string. Any
  // other shape reads as naming no executable.
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;
  plist_t arguments = plist_dict_get_item(root.get(), "ProgramArguments");
  if (!arguments || plist_get_node_type(arguments) != PLIST_ARRAY) return std::nullopt;
  // For an empty array the first item is null, which stringAt turns into nullopt.
  return stringAt(plist_array_get_item(arguments, 0));
}

// A hand-written XML property list around `inner`.
std::string repeated(const std::string& text, std::size_t times) {
  std::string result;
  // Reserves the full size up front, since the deep-nesting case concatenates a million copies of
  // each tag.
  result.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) result += text;
  return result;
}

// Builds an XML declaration, the DOCTYPE, an opening plist tag, inner, and the closing tag, so
// cases only have to supply the root element.
std::string xmlList(const std::string& inner) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n" +
         inner + "\n</plist>\n";
}

// Fixes the Label and places arguments as the ProgramArguments value, so each case varies only
// that value.
std::string argumentsList(const std::string& arguments) {
  return xmlList("<dict><key>Label</key><string>com.pelk.mpd</string><key>ProgramArguments</key>" + arguments +
                 "</dict>");
}

// Records each launchctl run (with the executable the list named at that moment) and answers
// with the scripted result of its verb, 0 and no output unless a test says otherwise.
class RecordingServiceManager final : public MPDServiceManager {
 public:
  using MPDServiceManager::MPDServiceManager;

  // listedExecutable is read from disk at the moment of each run, which lets tests check that a
  // rewrite happened before the unload.
  struct Call {
    std::vector<std::string> arguments;
    std::optional<std::string> listedExecutable;
  };

  // Asserts it runs on the main executor, records the call, then answers by the verb in the first
  // argument; at(0) throws on empty arguments.
  awaitable<Result> runLaunchctl(std::vector<std::string> arguments) override {
    EXPECT_TRUE(core::MainExecutor::isCurrent());
    calls.push_back({arguments, listedExecutable(plistURL())});
    const auto found = results.find(arguments.at(0));
    // A verb with no scripted result succeeds with status 0 and empty output.
    const Result result = found == results.end() ? Result{0, ""} : found->second;
    co_return result;
  }

  std::vector<Call> calls;
  std::map<std::string, Result> results;  // by verb: "load", "unload"
};

class ServiceManagerTest : public ::testing::Test {
 protected:
  fs::path helpers() const { return home_.root() / "helpers"; }
  fs::path binary() const { return helpers() / "pelk"; }
  // The list lives under configHome, while the pid file and the service log live under home's Pelk
  // folder.
  fs::path plist() const { return home_.configHome() / "pelk-desktop" / "LaunchAgents" / "com.pelk.mpd.plist"; }
  fs::path pidFile() const { return home_.home() / "Pelk" / ".mpd.pid"; }
  std::string logFile() const { return (home_.home() / "Pelk" / ".service.log").string(); }

  // The helpers folder is always made; withBinary decides only whether the bundled pelk file
  // exists in it.
  MPDServiceManager::Collaborators collaborators(bool withBinary) {
    fs::create_directories(helpers());
    if (withBinary) writeFile(binary(), "#!/bin/sh\n");
    return {.poster = poster_, .clock = clock_, .helpersFolder = helpers()};
  }

  std::shared_ptr<RecordingServiceManager> makeManager(bool withBinary = true) {
    return std::make_shared<RecordingServiceManager>(collaborators(withBinary));
  }

  // Writes a list the way installAndStart leaves it, then forgets what that logged.
  void install(MPDServiceManager& manager, const std::string& executable) {
    fs::create_directories(plist().parent_path());
    // writePlist does not create the folder (see WritingNeverMakesTheFolder), hence the
    // create_directories first.
    manager.writePlist(executable);
    ASSERT_TRUE(fs::exists(plist()));
    // Clears the capture so each test sees only the lines its own step produced.
    logs_.clear();
  }

  template <class F>
  void await(F operation) {
    test::runMain([&]() -> awaitable<void> { co_await operation(); });
  }

  // The manager's log lines as "LEVEL message".
  std::vector<std::string> lines() const {
    std::vector<std::string> found;
    for (const auto& record : logs_.records()) {
      if (record.category == "MPDServiceManager") {
        found.push_back(std::string(core::logLevelName(record.level)) + " " + record.message);
      }
    }
    return found;
  }

  // Drops listedExecutable, leaving only the argument lists for ElementsAre matching.
  static std::vector<std::vector<std::string>> argumentsOf(const RecordingServiceManager& manager) {
    std::vector<std::vector<std::string>> found;
    for (const auto& call : manager.calls) found.push_back(call.arguments);
    return found;
  }

  test::TemporaryHome home_;
  test::LogCapture logs_;
  // The test clock shared with every manager. pendingSleeps and advance let tests observe and end
  // the one-second liveness wait without real time passing.
  std::shared_ptr<test::ManualClock> clock_ = std::make_shared<test::ManualClock>();
  // Nothing here posts unless a test fails; a post would go to a bus that is not there.
  std::shared_ptr<NotificationPoster> poster_ =
      std::make_shared<NotificationPoster>(std::make_shared<desktop::DesktopNotifications>("unix:path=/nonexistent"));
};

TEST_F(ServiceManagerTest, WithoutAPropertyListNothingRunsAndNothingIsLogged) {
  // With no list on disk, validate, unload and uninstall run no launchctl and log nothing, whether
  // or not the bundled binary exists.
  for (const bool withBinary : {true, false}) {
    const auto manager = makeManager(withBinary);
    await([&] { return manager->validatePlist(); });
    await([&] { return manager->unloadAgent(); });
    await([&] { return manager->uninstall(); });
    EXPECT_THAT(manager->calls, IsEmpty()) << withBinary;
    EXPECT_THAT(lines(), IsEmpty()) << withBinary;
    EXPECT_FALSE(fs::exists(plist()));
  }
}

TEST_F(ServiceManagerTest, AWellFormedListNamingTheCurrentExecutableIsRestartedNotRewritten) {
  const auto manager = makeManager();
  const std::string executable = binary().string();
  // Lists of other shapes and formats that still name the executable first.
  Plist binaryList(plist_new_dict());
  plist_t arguments = plist_new_array();
  plist_array_append_item(arguments, plist_new_string(executable.c_str()));
  plist_dict_set_item(binaryList.get(), "ProgramArguments", arguments);
  char* binaryBytes = nullptr;
  std::uint32_t binaryLength = 0;
  plist_to_bin(binaryList.get(), &binaryBytes, &binaryLength);
  // Copies the bytes before plist_to_bin_free releases the buffer.
  const std::string binaryForm(binaryBytes, binaryLength);
  plist_to_bin_free(binaryBytes);

  // "as written" has empty bytes, so the loop keeps the list install wrote.
  const std::vector<std::pair<const char*, std::string>> lists = {
      {"as written", ""},
      {"only the executable", argumentsList("<array><string>" + executable + "</string></array>")},
      {"extra keys", xmlList("<dict><key>Other</key><integer>3</integer><key>ProgramArguments</key><array><string>" +
                             executable + "</string><string>mpd</string></array></dict>")},
      {"binary format", binaryForm},
  };
  for (const auto& [name, bytes] : lists) {
    install(*manager, executable);
    if (!bytes.empty()) writeFile(plist(), bytes);
    const std::string before = readFile(plist());
    manager->calls.clear();

    await([&] { return manager->validatePlist(); });

    // Identical bytes prove no rewrite. The agent is still unloaded and then loaded, in that
    // order.
    EXPECT_EQ(readFile(plist()), before) << name;
    EXPECT_THAT(argumentsOf(*manager),
                ElementsAre(ElementsAre("unload", plist().string()), ElementsAre("load", plist().string())))
        << name;
    EXPECT_THAT(lines(), ElementsAre("INFO launchctl unload succeeded", "INFO launchctl load succeeded")) << name;
  }
}

TEST_F(ServiceManagerTest, AMalformedListIsRewrittenBeforeTheUnloadAndTheLoad) {
  const auto manager = makeManager();
  const std::string executable = binary().string();
  // No bytes: a named pipe nobody writes to, which a plain open for reading would wait on forever.
  const std::vector<std::pair<const char*, std::optional<std::string>>> lists = {
      {"a named pipe", std::nullopt},
      // The parser recurses once per level: this depth would exhaust the main thread's stack.
      {"nested a million levels deep", xmlList(repeated("<array>", 1000000) + repeated("</array>", 1000000))},
      {"not a property list", "hello"},
      {"empty file", ""},
      {"cut short", argumentsList("<array><string>" + executable + "</string></array>").substr(0, 200)},
      {"root an array", xmlList("<array><string>" + executable + "</string></array>")},
      {"root a string", xmlList("<string>" + executable + "</string>")},
      {"no ProgramArguments", xmlList("<dict><key>Label</key><string>com.pelk.mpd</string></dict>")},
      {"ProgramArguments empty", argumentsList("<array/>")},
      {"ProgramArguments a string", argumentsList("<string>" + executable + "</string>")},
      {"ProgramArguments a dictionary", argumentsList("<dict><key>a</key><string>" + executable + "</string></dict>")},
      {"first argument not a string", argumentsList("<array><integer>1</integer></array>")},
      // Every element must be a string, not only the one compared.
      {"later argument not a string", argumentsList("<array><string>" + executable + "</string><true/></array>")},
  };
  for (const auto& [name, bytes] : lists) {
    install(*manager, executable);
    // A nullopt entry replaces the list with a FIFO of mode 0600 that nothing writes to.
    if (bytes) {
      writeFile(plist(), *bytes);
    } else {
      fs::remove(plist());
      ASSERT_EQ(::mkfifo(plist().c_str(), 0600), 0) << name;
    }
    manager->calls.clear();

    await([&] { return manager->validatePlist(); });

    ASSERT_EQ(manager->calls.size(), 2u) << name;
    EXPECT_THAT(manager->calls[0].arguments, ElementsAre("unload", plist().string())) << name;
    // The list already names the executable when unload runs, so the rewrite comes before the
    // first launchctl call.
    EXPECT_EQ(manager->calls[0].listedExecutable, executable) << name << ": rewritten before the unload";
    EXPECT_THAT(manager->calls[1].arguments, ElementsAre("load", plist().string())) << name;
    EXPECT_THAT(lines(), ElementsAre("ERROR Plist malformed, rewriting", "INFO Wrote LaunchAgent plist at <private>",
                                     "INFO launchctl unload succeeded", "INFO launchctl load succeeded"))
        << name;
  }
}

TEST_F(ServiceManagerTest, AListNamingAnotherExecutableIsUpdatedThenRestarted) {
  const auto manager = makeManager();
  // The list names another path; validation should rewrite it to binary(), as the first call's
  // listedExecutable shows.
  install(*manager, "/opt/old/pelk");
  await([&] { return manager->validatePlist(); });

  ASSERT_EQ(manager->calls.size(), 2u);
  EXPECT_EQ(manager->calls[0].arguments.at(0), "unload");
  EXPECT_EQ(manager->calls[0].listedExecutable, binary().string());
  EXPECT_EQ(manager->calls[1].arguments.at(0), "load");
  EXPECT_THAT(lines(), ElementsAre("INFO Binary path changed (<private> -> <private>), updating plist",
                                   "INFO Wrote LaunchAgent plist at <private>", "INFO launchctl unload succeeded",
                                   "INFO launchctl load succeeded"));
}

TEST_F(ServiceManagerTest, WithoutABundledExecutableValidationLeavesTheListAndTheAgentAlone) {
  const auto manager = makeManager(false);
  // Whether the list is garbage or names another path, a missing bundled binary leaves the file
  // untouched, runs nothing and logs one error.
  for (const std::string& bytes : {std::string("hello"), argumentsList("<array><string>/opt/pelk</string></array>")}) {
    writeFile(plist(), bytes);
    logs_.clear();
    await([&] { return manager->validatePlist(); });
    EXPECT_EQ(readFile(plist()), bytes);
    EXPECT_THAT(manager->calls, IsEmpty());
    EXPECT_THAT(lines(), ElementsAre("ERROR Bundled pelk binary not found during plist validation"));
  }
}

TEST_F(ServiceManagerTest, UnloadLogsByExitStatusAndUninstallDeletesTheListWhatever) {
  // Unload status 3 logs at debug as not loaded and 0 as success. Any other status, including -1
  // when launchctl cannot run, logs an error with the status. Each case then removes the list.
  const std::vector<std::pair<Result, const char*>> cases = {
      {{3, "Could not find service"}, "DEBUG launchctl unload: service was not loaded"},
      {{0, ""}, "INFO launchctl unload succeeded"},
      {{5, "Input/output error"}, "ERROR launchctl unload exited with 5: <private>"},
      {{-1, "Cannot run launchctl"}, "ERROR launchctl unload exited with -1: <private>"},
  };
  for (const auto& [result, line] : cases) {
    const auto manager = makeManager();
    install(*manager, binary().string());
    manager->results["unload"] = result;

    await([&] { return manager->uninstall(); });

    EXPECT_THAT(argumentsOf(*manager), ElementsAre(ElementsAre("unload", plist().string()))) << line;
    EXPECT_THAT(lines(), ElementsAre(line, "INFO Removed LaunchAgent plist"));
    EXPECT_FALSE(fs::exists(plist())) << line;
  }
}

TEST_F(ServiceManagerTest, LoadLogsByExitStatus) {
  // Load treats only 0 as success and ignores its output; 3, 1 and -1 all log an error with the
  // status.
  const std::vector<std::pair<Result, const char*>> cases = {
      {{0, "ignored"}, "INFO launchctl load succeeded"},
      {{3, "not loaded"}, "ERROR launchctl load exited with 3: <private>"},
      {{1, ""}, "ERROR launchctl load exited with 1: <private>"},
      {{-1, "Cannot run launchctl"}, "ERROR launchctl load exited with -1: <private>"},
  };
  for (const auto& [result, line] : cases) {
    const auto manager = makeManager();
    manager->results["load"] = result;
    logs_.clear();
    // No check that the list exists.
    await([&] { return manager->loadAgent(); });
    EXPECT_THAT(argumentsOf(*manager), ElementsAre(ElementsAre("load", plist().string())));
    EXPECT_THAT(lines(), ElementsAre(line));
  }
}

TEST_F(ServiceManagerTest, InstallWritesTheListAndLoadsWithoutUnloading) {
  const auto manager = makeManager();
  install(*manager, "/opt/old/pelk");  // already there and loaded: still no unload
  // Removes the Pelk folder so the test can check that install makes it again.
  fs::remove_all(home_.home() / "Pelk");

  await([&] { return manager->installAndStart(); });

  EXPECT_THAT(argumentsOf(*manager), ElementsAre(ElementsAre("load", plist().string())));
  // The load already sees the list naming the current executable, replacing the old path.
  EXPECT_EQ(manager->calls[0].listedExecutable, binary().string());
  EXPECT_TRUE(fs::is_directory(home_.home() / "Pelk"));
  EXPECT_THAT(lines(), ElementsAre("INFO Wrote LaunchAgent plist at <private>", "INFO launchctl load succeeded"));
  test::drainMain();
  // The wait is started without being awaited, so installAndStart returns with one sleep still
  // pending on the test clock.
  EXPECT_EQ(clock_->pendingSleeps(), 1u);  // the liveness check, not awaited

  // Lets the check end, so that nothing is left waiting when the test does.
  writeFile(pidFile(), std::to_string(::getpid()));
  test::runMain([&]() -> awaitable<void> { co_await clock_->advance(1s); });
  test::drainMain();
  EXPECT_EQ(lines().back(), "INFO MPD verified running");
}

TEST_F(ServiceManagerTest, TheListHoldsTheSixEntriesOfTheAgent) {
  // A path that XML must escape and that has spaces.
  const std::string executable = "/opt/Pelk & Co/<libexec>/pelk \"daemon\"";
  const auto manager = makeManager();
  install(*manager, executable);

  const std::string bytes = readFile(plist());
  EXPECT_THAT(bytes, HasSubstr("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
  EXPECT_THAT(bytes, HasSubstr("<plist version=\"1.0\">"));
  // Parsing the list back shows that the escaped executable path round-trips unchanged.
  const Plist root = parseList(bytes);
  ASSERT_TRUE(root);
  ASSERT_EQ(plist_get_node_type(root.get()), PLIST_DICT);
  EXPECT_EQ(plist_dict_get_size(root.get()), 6u);
  EXPECT_EQ(stringAt(plist_dict_get_item(root.get(), "Label")), "com.pelk.mpd");
  plist_t arguments = plist_dict_get_item(root.get(), "ProgramArguments");
  ASSERT_EQ(plist_array_get_size(arguments), 3u);
  EXPECT_EQ(stringAt(plist_array_get_item(arguments, 0)), executable);
  EXPECT_EQ(stringAt(plist_array_get_item(arguments, 1)), "mpd");
  EXPECT_EQ(stringAt(plist_array_get_item(arguments, 2)), "run-daemon");
  for (const char* key : {"RunAtLoad", "KeepAlive"}) {
    plist_t flag = plist_dict_get_item(root.get(), key);
    ASSERT_TRUE(flag && plist_get_node_type(flag) == PLIST_BOOLEAN) << key;
    std::uint8_t value = 0;
    plist_get_bool_val(flag, &value);
    EXPECT_TRUE(value) << key;
  }
  EXPECT_EQ(stringAt(plist_dict_get_item(root.get(), "StandardOutPath")), logFile());
  EXPECT_EQ(stringAt(plist_dict_get_item(root.get(), "StandardErrorPath")), logFile());
}

TEST_F(ServiceManagerTest, WritingNeverMakesTheFolder) {
  const auto manager = makeManager();
  // No folder exists at this point, so the write fails, logs one error and leaves the folder
  // absent.
  manager->writePlist(binary().string());
  EXPECT_FALSE(fs::exists(plist().parent_path()));
  EXPECT_THAT(lines(), ElementsAre("ERROR Failed to write plist: <private>"));
}

TEST_F(ServiceManagerTest, InstallStopsWhenAFolderCannotBeMadeOrNoExecutableIsBundled) {
  // A regular file in place of the pelk-desktop folder blocks making the LaunchAgents folder
  // beneath it.
  const auto blockAgents = [&] { writeFile(home_.configHome() / "pelk-desktop", "a file in the way"); };
  const auto blockPelk = [&] {
    writeFile(home_.home() / "blocker", "a file");
    // Creating the folder through this link fails because its target would have to lie under a
    // regular file.
    fs::create_symlink(home_.home() / "blocker" / "below", home_.home() / "Pelk");  // dangling, under a file
  };
  const std::vector<std::tuple<const char*, bool, std::function<void()>, const char*>> cases = {
      {"no executable", false, [] {}, "ERROR Bundled pelk binary not found in app bundle"},
      {"launch agents folder", true, blockAgents, "ERROR Failed to create LaunchAgents directory: <private>"},
      {"Pelk folder", true, blockPelk, "ERROR Failed to create ~/Pelk/: <private>"},
  };
  for (const auto& [name, withBinary, block, line] : cases) {
    // Removes what earlier cases made, so each case starts from a home with none of these folders.
    for (const fs::path& made : {home_.configHome(), home_.home() / "Pelk", home_.home() / "blocker", helpers()}) {
      fs::remove_all(made);
    }
    logs_.clear();
    const auto manager = makeManager(withBinary);
    block();
    await([&] { return manager->installAndStart(); });
    test::drainMain();
    // A stopped install runs no launchctl, writes no list and starts no liveness wait.
    EXPECT_THAT(manager->calls, IsEmpty()) << name;
    EXPECT_THAT(lines(), ElementsAre(line)) << name;
    EXPECT_FALSE(fs::exists(plist())) << name;
    EXPECT_EQ(clock_->pendingSleeps(), 0u) << name;
  }
}

TEST_F(ServiceManagerTest, TheDaemonRunsWhenItsProcessIdFileNamesALiveProcess) {
  const std::int64_t self = ::getpid();
  // Each text is written as the pid file. Accepted texts all name this test process, so the
  // process is certainly alive. They allow surrounding whitespace and a single leading plus.
  const std::vector<std::pair<std::string, bool>> cases = {
      {std::to_string(self), true},
      {"  " + std::to_string(self) + "\n", true},
      {"+" + std::to_string(self), true},
      {"\t" + std::to_string(self) + "\xC2\xA0\r\n", true},  // a no-break space is trimmed too
      {"", false},
      {" \n", false},
      {"abc", false},
      {"+", false},
      {"-", false},
      {"12x", false},
      {std::to_string(self) + " 1", false},
      {"++" + std::to_string(self), false},
      {"+-" + std::to_string(self), false},
      {"\xFF" + std::to_string(self), false},  // not UTF-8
      {"2147483648", false},
      {std::to_string(self + (std::int64_t{1} << 32)), false},  // wraps to our own id in 32 bits
      // Signal 0 to these tests a process group or every process we may signal, never one daemon.
      {"0", false},
      {"-0", false},
      {"-1", false},
      {"-" + std::to_string(::getpgrp()), false},
  };
  const auto manager = makeManager();
  // With no pid file at all, isRunning is false.
  EXPECT_FALSE(manager->isRunning()) << "no file";
  for (const auto& [text, running] : cases) {
    writeFile(pidFile(), text);
    EXPECT_EQ(manager->isRunning(), running) << '"' << text << '"';
  }
  fs::remove(pidFile());
  // A FIFO in place of the pid file must yield false rather than block the read.
  ASSERT_EQ(::mkfifo(pidFile().c_str(), 0600), 0);
  EXPECT_FALSE(manager->isRunning()) << "a named pipe nobody writes to";
}

TEST(ProcessID, ParsesOptionallySignedDecimalsOfThirtyTwoBits) {
  // The accepted form is an optional sign, then ASCII decimal digits with surrounding whitespace,
  // within int32 range. Leading zeros are allowed, so 007 gives 7.
  const std::vector<std::pair<std::string, std::optional<std::int32_t>>> cases = {
      {"  4242\n", 4242},
      {"+7", 7},
      {"-7", -7},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"+", std::nullopt},
      {"12x", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"١٢", std::nullopt},  // Arabic-Indic digits
      {"0", 0},
      {"007", 7},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(ProcessID::parse(text), expected) << '"' << text << '"';
}

// Real launchctl runs: a script in the helpers folder stands in for the program.
class LaunchctlRunTest : public ServiceManagerTest {
 protected:
  // A nullopt body writes no script, leaving launchctl absent from the helpers folder. Otherwise a
  // shell script with owner-only permissions is written there.
  std::shared_ptr<MPDServiceManager> managerWithLaunchctl(const std::optional<std::string>& body) {
    auto parts = collaborators(true);
    if (body) {
      writeFile(helpers() / "launchctl", "#!/bin/sh\n" + *body + "\n");
      fs::permissions(helpers() / "launchctl", fs::perms::owner_all);
    }
    return std::make_shared<MPDServiceManager>(parts);
  }

  // Awaits runLaunchctl and asserts that the coroutine resumes on the main executor afterwards.
  Result run(MPDServiceManager& manager, std::vector<std::string> arguments) {
    return test::runMain([&]() -> awaitable<Result> {
      auto running = manager.runLaunchctl(std::move(arguments));
      const Result result = co_await std::move(running);
      EXPECT_TRUE(core::MainExecutor::isCurrent());
      co_return result;
    });
  }
};

TEST_F(LaunchctlRunTest, GivesTheStatusAndTheTrimmedOutputOfBothStreams) {
  const struct {
    const char* body;
    int status;
    const char* output;
  } cases[] = {
      {"printf ' \\n\\t%s|%s \\n\\n' \"$1\" \"$2\"", 0, "load|/a b/c.plist"},
      {"echo out; echo err >&2; exit 3", 3, "out\nerr"},
      {"printf '\\342\\200\\250 ok \\302\\240'; exit 1", 1, "ok"},  // Unicode line separator, no-break space
      {"printf 'caf\\303\\251\\n'", 0, "caf\xC3\xA9"},
      {"printf 'ok \\377\\n'; exit 2", 2, ""},  // not UTF-8: no text at all
  };
  for (const auto& c : cases) {
    const auto manager = managerWithLaunchctl(c.body);
    const Result result = run(*manager, {"load", "/a b/c.plist"});
    EXPECT_EQ(result.status, c.status) << c.body;
    EXPECT_EQ(result.output, c.output) << c.body;
  }
}

TEST_F(LaunchctlRunTest, AMissingLaunchctlGivesMinusOneAndTheStartErrorInTheLoadLine) {
  const auto manager = managerWithLaunchctl(std::nullopt);
  const Result result = run(*manager, {"load", plist().string()});
  EXPECT_EQ(result.status, -1);
  // A start failure gives -1 and an output naming the missing path and the system's error text.
  EXPECT_THAT(result.output, HasSubstr((helpers() / "launchctl").string()));
  EXPECT_THAT(result.output, HasSubstr("No such file or directory"));

  logs_.clear();
  await([&] { return manager->loadAgent(); });
  // loadAgent logs that -1 like any other failing status.
  EXPECT_THAT(lines(), ElementsAre("ERROR launchctl load exited with -1: <private>"));
}

// Without a helpers folder (no /proc to find our own executable) every helper counts as absent:
// a "launchctl" in whatever folder we were started from must never run in its place.
TEST_F(LaunchctlRunTest, WithoutAHelpersFolderNoLaunchctlRunsAtAll) {
  const auto ran = home_.root() / "ran";
  // Writes a script that would leave a marker file if run; the manager it returns is not used.
  managerWithLaunchctl("touch '" + ran.string() + "'");
  // An empty helpersFolder stands for the case where no helpers folder could be found.
  MPDServiceManager manager({.poster = poster_, .clock = clock_, .helpersFolder = {}});
  const fs::path startedIn = fs::current_path();
  // The working folder now holds a runnable ./launchctl, which must still not run.
  fs::current_path(helpers());
  const Result result = run(manager, {"unload", plist().string()});
  fs::current_path(startedIn);

  EXPECT_EQ(result.status, -1);
  EXPECT_FALSE(fs::exists(ran)) << "ran ./launchctl from the working folder";
}

// The check one second after a start, and the notification of a failed one at a notification
// server on a bus of the test's own.
class LivenessTest : public ServiceManagerTest {
 protected:
  void SetUp() override {
    // Runs before any test makes a manager, so every manager posts to the fake server on the
    // private bus.
    poster_ = std::make_shared<NotificationPoster>(std::make_shared<desktop::DesktopNotifications>(bus_.address()));
  }

  void advance(core::Duration by) {
    test::runMain([&]() -> awaitable<void> { co_await clock_->advance(by); });
    test::drainMain();
  }

  // bus_ is declared before server_, so the bus exists when the server's initialiser reads its
  // address.
  fakes::PrivateSessionBus bus_;
  fakes::FakeNotificationServer server_{{.busAddress = bus_.address()}};
};

TEST_F(LivenessTest, AFailedLoadStillPostsTheNotificationOneSecondLater) {
  auto manager = makeManager();
  manager->results["load"] = {1, "load failed"};
  await([&] { return manager->installAndStart(); });
  manager.reset();  // before the check has begun: it keeps the manager alive itself
  test::drainMain();

  // 999 ms is one short of the wait, so the sleep is still pending and only install's two lines
  // are logged.
  advance(999ms);
  EXPECT_THAT(lines(), ElementsAre("INFO Wrote LaunchAgent plist at <private>",
                                   "ERROR launchctl load exited with 1: <private>"));
  EXPECT_EQ(clock_->pendingSleeps(), 1u);

  advance(1ms);
  // The post travels over the bus, so the main loop is iterated until the server records it.
  ASSERT_TRUE(test::iterateMainUntil([&] { return !server_.calls().empty(); }));
  EXPECT_EQ(lines().back(), "ERROR MPD failed to start — binary may be blocked by Gatekeeper");
  const auto calls = server_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["summary"], "Pelk Sync Failed to Start");
  EXPECT_EQ(calls[0]["body"], "The sync service could not start. Try running: xattr -cr /Applications/Pelk.app");
}

TEST_F(LivenessTest, ALiveDaemonIsReportedAndNothingIsPosted) {
  const auto manager = makeManager();
  await([&] { return manager->installAndStart(); });
  writeFile(pidFile(), std::to_string(::getpid()) + "\n");
  // The pid file names this live process, so the check finds the daemon running.
  advance(1s);
  EXPECT_EQ(lines().back(), "INFO MPD verified running");
  // A post, had there been one, reaches the server before this second one does.
  poster_->showNotification("marker", "marker", "");
  ASSERT_TRUE(test::iterateMainUntil([&] { return !server_.calls().empty(); }));
  EXPECT_EQ(server_.calls().at(0)["summary"], "marker");
}

TEST_F(LivenessTest, ACancelledWaitStillChecks) {
  const auto manager = makeManager();
  // The lambda captures a copy of the shared pointer, keeping the manager alive for the whole
  // task.
  auto task = core::spawn(core::mainExecutor(), [manager]() -> awaitable<void> { co_await manager->verifyRunning(); });
  test::drainMain();
  EXPECT_EQ(clock_->pendingSleeps(), 1u);
  // Cancelling during the sleep still lets the check run. With no pid file it fails, logs the
  // error and posts the notification.
  task.cancel();
  ASSERT_TRUE(test::iterateMainUntil([&] { return task.isFinished(); }));
  EXPECT_THAT(lines(), ElementsAre("ERROR MPD failed to start — binary may be blocked by Gatekeeper"));
  ASSERT_TRUE(test::iterateMainUntil([&] { return !server_.calls().empty(); }));
  EXPECT_EQ(server_.calls().at(0)["summary"], "Pelk Sync Failed to Start");
}

}  // namespace
}  // namespace pelk
