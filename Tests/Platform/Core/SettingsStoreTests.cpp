#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <vector>

#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/SettingsStore.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Support/TemporaryHome.h"

using namespace pelk::core;
using pelk::test::drainMain;
using pelk::test::LogCapture;
using pelk::test::TemporaryHome;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

std::vector<std::string> folderEntries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The store's file writer for tests: writes through AtomicFile as the store's own does and records
// each write. While closed it holds writes made on other threads until it is opened; a write on
// the thread that made the gate is recorded and never held, so a store that writes on the
// caller's thread fails the test instead of hanging it.
class WriteGate {
 public:
  explicit WriteGate(bool open) : open_(open) {}

  SettingsStore::WriteFile writer() {
    return [this](const fs::path& file, std::string_view contents) { write(file, contents); };
  }

  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

  // Returns once `count` writes are held (a guard ends a wait that can never end).
  void waitUntilHeld(std::size_t count) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(60), [&] { return held_ == count; })) {
      ADD_FAILURE() << "no write was held; held: " << held_;
    }
  }

  // The contents of the finished writes, parsed, in order.
  std::vector<nlohmann::json> written() const {
    std::lock_guard lock(mutex_);
    return written_;
  }
  std::size_t writesOnCallerThread() const {
    std::lock_guard lock(mutex_);
    return onCallerThread_;
  }

 private:
  void write(const fs::path& file, std::string_view contents) {
    {
      std::unique_lock lock(mutex_);
      if (std::this_thread::get_id() == callerThread_) {
        ++onCallerThread_;
      } else {
        ++held_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
        --held_;
      }
    }
    AtomicFile::write(file, contents);
    std::lock_guard lock(mutex_);
    written_.push_back(nlohmann::json::parse(contents));
  }

  const std::thread::id callerThread_ = std::this_thread::get_id();
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool open_;
  std::size_t held_ = 0;
  std::size_t onCallerThread_ = 0;
  std::vector<nlohmann::json> written_;
};

class SettingsStoreTest : public testing::Test {
 protected:
  TemporaryHome home;
  fs::path folder = home.configHome() / "pelk-desktop";
  fs::path file = folder / "settings.json";
};

TEST_F(SettingsStoreTest, EachTypeSurvivesARestart) {
  {
    SettingsStore store(file);
    store.set("backendTarget", "staging");
    store.set("selectedCameraId", std::string());
    store.set("name", std::string("Grüße \"quoted\""));
    store.set("globalSyncEnabled", false);
    store.set("sidebarVisible", true);
    store.set("devServerPort", 4000);
    store.set("big", std::numeric_limits<std::int64_t>::max());
    store.set("small", std::numeric_limits<std::int64_t>::min());
    store.set("sidebarWidth", 220.5);
    store.set("negative", -0.25);
    EXPECT_EQ(store.get<std::string>("backendTarget"), "staging");
  }
  SettingsStore reopened(file);
  EXPECT_EQ(reopened.get<std::string>("backendTarget"), "staging");
  EXPECT_EQ(reopened.get<std::string>("selectedCameraId"), "");
  EXPECT_EQ(reopened.get<std::string>("name"), "Grüße \"quoted\"");
  EXPECT_EQ(reopened.get<bool>("globalSyncEnabled"), false);
  EXPECT_EQ(reopened.get<bool>("sidebarVisible"), true);
  EXPECT_EQ(reopened.get<std::int64_t>("devServerPort"), 4000);
  EXPECT_EQ(reopened.get<std::int64_t>("big"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(reopened.get<std::int64_t>("small"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(reopened.get<double>("sidebarWidth"), 220.5);
  EXPECT_EQ(reopened.get<double>("negative"), -0.25);
}

TEST_F(SettingsStoreTest, TellsAbsentFromAnotherType) {
  writeFile(file, R"({"text": "1", "flag": true, "integer": 3000, "fraction": 2.5, "whole": 3.0,
                      "huge": 18446744073709551615, "list": [1], "nothing": null})");
  SettingsStore store(file);
  EXPECT_FALSE(store.contains("absent"));
  EXPECT_EQ(store.get<bool>("absent"), std::nullopt);

  for (const char* key : {"text", "flag", "integer", "fraction", "whole", "huge", "list", "nothing"}) {
    EXPECT_TRUE(store.contains(key)) << key;
  }
  EXPECT_EQ(store.get<std::int64_t>("text"), std::nullopt);
  EXPECT_EQ(store.get<bool>("text"), std::nullopt);
  EXPECT_EQ(store.get<std::int64_t>("flag"), std::nullopt);
  EXPECT_EQ(store.get<bool>("integer"), std::nullopt);
  EXPECT_EQ(store.get<std::string>("integer"), std::nullopt);
  EXPECT_EQ(store.get<double>("integer"), 3000.0);  // JSON does not tell 3000 from 3000.0
  EXPECT_EQ(store.get<std::int64_t>("fraction"), std::nullopt);
  EXPECT_EQ(store.get<std::int64_t>("whole"), std::nullopt);
  EXPECT_EQ(store.get<std::int64_t>("huge"), std::nullopt);  // beyond 64-bit signed
  EXPECT_EQ(store.get<double>("huge"), 18446744073709551615.0);
  EXPECT_EQ(store.get<std::string>("list"), std::nullopt);
  EXPECT_EQ(store.get<bool>("nothing"), std::nullopt);
}

TEST_F(SettingsStoreTest, WritesTheWholeFileOwnerOnlyWithoutLeftovers) {
  const mode_t oldMask = ::umask(0);  // a permissive umask must not widen the file
  SettingsStore store(file);
  store.set("appearanceMode", "dark");
  store.set("activeOrgId", "org_1");
  store.remove("activeOrgId");
  store.set("list", 1.5);
  store.flush();  // written while the permissive umask is in force
  ::umask(oldMask);

  EXPECT_EQ(modeOf(home.configHome()), 0700u);
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_THAT(folderEntries(folder), ElementsAre("settings.json"));
  EXPECT_EQ(nlohmann::json::parse(readFile(file)), (nlohmann::json{{"appearanceMode", "dark"}, {"list", 1.5}}));
}

TEST_F(SettingsStoreTest, SetsReturnWhileTheDiskIsBusyAndABurstCostsOneMoreWrite) {
  WriteGate gate(/*open=*/false);
  SettingsStore store(file, blockingExecutor(), gate.writer());
  store.set("count", 0);
  ASSERT_EQ(gate.writesOnCallerThread(), 0u) << "the set waited for the disk";
  gate.waitUntilHeld(1);

  // The disk is busy with the first change: these return at once, and readers see them.
  for (int i = 1; i <= 100; ++i) store.set("count", i);
  store.set("appearanceMode", "dark");
  store.remove("appearanceMode");
  EXPECT_EQ(store.get<std::int64_t>("count"), 100);
  EXPECT_FALSE(fs::exists(file));

  gate.open();
  store.flush();
  // One write for the first change, one for all the others, in order.
  EXPECT_THAT(gate.written(), ElementsAre(nlohmann::json{{"count", 0}}, nlohmann::json{{"count", 100}}));
  EXPECT_EQ(nlohmann::json::parse(readFile(file)), (nlohmann::json{{"count", 100}}));
}

TEST_F(SettingsStoreTest, FlushAndDestructionSaveTheNewestStateOnTheCallingThread) {
  // Writer jobs run only when this test runs them: what reaches the disk before that was written
  // by flush or by the destructor.
  boost::asio::io_context writerJobs;
  WriteGate gate(/*open=*/true);
  {
    SettingsStore store(file, writerJobs.get_executor(), gate.writer());
    store.set("sidebarWidth", 200.0);
    store.set("sidebarWidth", 240.5);
    store.set("globalSyncEnabled", true);
    EXPECT_FALSE(fs::exists(file));

    store.flush();
    EXPECT_EQ(nlohmann::json::parse(readFile(file)),
              (nlohmann::json{{"sidebarWidth", 240.5}, {"globalSyncEnabled", true}}));
    store.flush();                              // nothing pending
    store.set("globalSyncEnabled", true);       // no change
    store.flush();
    EXPECT_EQ(gate.written().size(), 1u);

    store.set("globalSyncEnabled", false);
  }
  EXPECT_EQ(nlohmann::json::parse(readFile(file)),
            (nlohmann::json{{"sidebarWidth", 240.5}, {"globalSyncEnabled", false}}));
  EXPECT_EQ(gate.written().size(), 2u);

  // The job queued meanwhile outlives the store and finds nothing left to write.
  EXPECT_EQ(writerJobs.run(), 1u);
  EXPECT_EQ(gate.written().size(), 2u);
}

// The quit's save: made off the calling thread (the main thread, at quit) and waited for no
// longer than its bound, so a disk that does not answer cannot freeze the quit; the write still
// lands once the disk answers.
TEST_F(SettingsStoreTest, BoundedFlushSavesOffTheCallingThreadAndWaitsNoLongerThanItsBound) {
  // Writer jobs never run here: whatever reaches the disk was written by a flush.
  boost::asio::io_context writerJobs;
  WriteGate gate(/*open=*/false);
  SettingsStore store(file, writerJobs.get_executor(), gate.writer());
  EXPECT_TRUE(store.flush(std::chrono::milliseconds(0)));  // nothing pending

  store.set("appearanceMode", "dark");
  EXPECT_FALSE(store.flush(std::chrono::milliseconds(50)));
  gate.waitUntilHeld(1);
  EXPECT_FALSE(fs::exists(file));

  gate.open();
  store.flush();  // waits for the held write
  EXPECT_EQ(nlohmann::json::parse(readFile(file)), (nlohmann::json{{"appearanceMode", "dark"}}));

  store.set("appearanceMode", "light");
  EXPECT_TRUE(store.flush(std::chrono::seconds(60)));
  EXPECT_EQ(nlohmann::json::parse(readFile(file)), (nlohmann::json{{"appearanceMode", "light"}}));
  EXPECT_EQ(gate.writesOnCallerThread(), 0u);
  EXPECT_EQ(gate.written().size(), 2u);
}

TEST_F(SettingsStoreTest, KeepsValuesOfOtherTypesItDoesNotKnow) {
  writeFile(file, R"({"list": [1, {"a": null}], "keep": "me"})");
  SettingsStore store(file);
  store.set("new", true);
  store.flush();
  EXPECT_EQ(nlohmann::json::parse(readFile(file)),
            nlohmann::json::parse(R"({"list": [1, {"a": null}], "keep": "me", "new": true})"));
}

TEST_F(SettingsStoreTest, UnreadableFileIsKeptAsideLoggedAndNotOverwrittenUntilASet) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Case> cases = {
      {"not JSON", [](const fs::path& f) { writeFile(f, "{\"backendTarget\": \"staging\""); }},
      {"not an object", [](const fs::path& f) { writeFile(f, "[\"backendTarget\"]"); }},
      {"empty", [](const fs::path& f) { writeFile(f, ""); }},
      {"invalid UTF-8", [](const fs::path& f) { writeFile(f, "{\"a\": \"\xff\"}"); }},
      {"a folder", [](const fs::path& f) { fs::create_directories(f / "inside"); }},
      // Saving walks the values recursively: a small file nested this deep overflowed the stack
      // of the first set.
      {"nested too deeply",
       [](const fs::path& f) { writeFile(f, "{\"a\": " + std::string(100000, '[') + std::string(100000, ']') + "}"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryHome caseHome;
    const fs::path caseFile = caseHome.configHome() / "pelk-desktop" / "settings.json";
    c.make(caseFile);
    const bool wasFolder = fs::is_directory(caseFile);
    const std::string original = wasFolder ? "" : readFile(caseFile);

    LogCapture capture;
    SettingsStore store(caseFile);
    EXPECT_FALSE(store.contains("backendTarget"));
    EXPECT_EQ(store.get<std::string>("a"), std::nullopt);
    const auto errors = capture.messages("SettingsStore");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0], HasSubstr(caseFile.string()));
    EXPECT_EQ(capture.records()[0].level, LogLevel::error);

    auto entries = folderEntries(caseFile.parent_path());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_THAT(entries[0], testing::StartsWith("settings.json.corrupt-"));
    const fs::path backup = caseFile.parent_path() / entries[0];
    EXPECT_THAT(errors[0], HasSubstr(backup.string()));
    if (wasFolder) {
      EXPECT_TRUE(fs::is_directory(backup / "inside"));
    } else {
      EXPECT_EQ(readFile(backup), original);
    }

    store.set("backendTarget", "local");
    store.flush();
    EXPECT_EQ(nlohmann::json::parse(readFile(caseFile)), (nlohmann::json{{"backendTarget", "local"}}));
    EXPECT_EQ(folderEntries(caseFile.parent_path()).size(), 2u);  // the backup stays
  }
}

TEST_F(SettingsStoreTest, SecondCorruptionWithinASecondKeepsBothBackups) {
  writeFile(file, "first");
  SettingsStore(file).contains("x");
  writeFile(file, "second");
  SettingsStore(file).contains("x");
  auto entries = folderEntries(folder);
  ASSERT_EQ(entries.size(), 2u);
  std::vector<std::string> contents = {readFile(folder / entries[0]), readFile(folder / entries[1])};
  std::sort(contents.begin(), contents.end());
  EXPECT_THAT(contents, ElementsAre("first", "second"));
}

TEST_F(SettingsStoreTest, FailedWriteIsLoggedAndTheValueKeptForThisRun) {
  // A file where the configuration folder should be: no folder can be made there (permissions
  // would not stop root, which runs these tests in CI).
  writeFile(home.configHome(), "not a folder");
  LogCapture capture;
  SettingsStore store(file);
  std::vector<std::string> changes;
  store.changed().connect([&](const std::string& key) { changes.push_back(key); });

  store.set("appearanceMode", "light");
  EXPECT_EQ(store.get<std::string>("appearanceMode"), "light");
  store.flush();
  const auto errors = capture.messages("SettingsStore");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], HasSubstr("Could not save settings to " + file.string()));
  drainMain();
  EXPECT_THAT(changes, ElementsAre("appearanceMode"));
}

TEST_F(SettingsStoreTest, ChangeSignalRunsOnTheMainLoopOncePerChange) {
  SettingsStore store(file);
  std::vector<std::string> changes;
  const auto mainThread = std::this_thread::get_id();
  store.changed().connect([&](const std::string& key) {
    EXPECT_EQ(std::this_thread::get_id(), mainThread);
    EXPECT_EQ(store.get<std::string>("appearanceMode"), "dark");  // the value is in place first
    changes.push_back(key);
  });

  store.set("appearanceMode", "dark");
  EXPECT_THAT(changes, IsEmpty());  // never inline, even on the main thread
  store.set("appearanceMode", "dark");  // no change, no signal
  store.set("globalSyncEnabled", true);
  store.remove("globalSyncEnabled");
  store.remove("globalSyncEnabled");  // already gone
  drainMain();
  EXPECT_THAT(changes, ElementsAre("appearanceMode", "globalSyncEnabled", "globalSyncEnabled"));
}

TEST_F(SettingsStoreTest, ChangesFromOtherThreadsAreSignalledOnTheMainLoopAndAllSaved) {
  SettingsStore store(file);
  std::vector<std::string> changes;
  const auto mainThread = std::this_thread::get_id();
  store.changed().connect([&](const std::string& key) {
    EXPECT_EQ(std::this_thread::get_id(), mainThread);
    changes.push_back(key);
  });

  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&store, t] {
      for (int i = 0; i < 20; ++i) store.set("key" + std::to_string(t) + "_" + std::to_string(i), i);
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_THAT(changes, IsEmpty());
  drainMain();
  EXPECT_EQ(changes.size(), 80u);

  store.flush();
  SettingsStore reopened(file);
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 20; ++i) {
      EXPECT_EQ(reopened.get<std::int64_t>("key" + std::to_string(t) + "_" + std::to_string(i)), i);
    }
  }
}

TEST_F(SettingsStoreTest, SignalAfterTheStoreIsGoneIsDropped) {
  {
    SettingsStore store(file);
    store.changed().connect([](const std::string&) { ADD_FAILURE() << "emitted by a destroyed store"; });
    store.set("a", true);
  }
  drainMain();
}

TEST_F(SettingsStoreTest, ReadsNeverTouchTheDisk) {
  SettingsStore store(file);
  store.set("backendTarget", "staging");
  store.flush();
  writeFile(file, R"({"backendTarget": "production"})");  // another program's edit
  EXPECT_EQ(store.get<std::string>("backendTarget"), "staging");
}

// In a fresh process (a re-executed test binary), where no store has been made yet.
TEST(SettingsStoreShared, IsMadeOnceInTheConfigurationFolderOfTheFirstCall) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto firstCallThenAnotherHome = [] {
    bool ok = true;
    {
      TemporaryHome first;
      const auto store = SettingsStore::shared();
      const fs::path expected = first.configHome() / "pelk-desktop" / "settings.json";
      if (store->file() != expected) {
        std::fprintf(stderr, "made in %s, not %s\n", store->file().c_str(), expected.c_str());
        ok = false;
      }
      TemporaryHome second;
      if (SettingsStore::shared() != store || SettingsStore::shared()->file() != expected) {
        std::fprintf(stderr, "made again for %s\n", SettingsStore::shared()->file().c_str());
        ok = false;
      }
    }
    std::fflush(stderr);
    std::_Exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(firstCallThenAnotherHome(), testing::ExitedWithCode(0), "");
}

}  // namespace
