/*
 * Tests pelk-fake-browser by spawning it from a fresh temporary directory with an environment
 * built from scratch that names a callback program and a log file. Each test then checks the exit
 * code, the lines the callback recorded, the browser's log and the requests the fixture's
 * FakeService received. The tests bear out these exit codes: 0 when a callback ran and exited 0, 1
 * when no callback was reached, 2 when a URL beyond the loopback address was refused, and 3 when
 * the callback failed or could not be run.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Tests/Fakes/FakeService.h"
#include "Tests/Support/BuildTreePath.h"

using namespace pelk::fakes;
using testing::ElementsAre;

namespace {

namespace fs = std::filesystem;

// Used to compare the callback's record exactly, including its trailing newline.
std::string readFile(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// A log that does not exist gives an empty vector, because getline fails at once on an unopened
// stream.
std::vector<std::string> readLines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

// Runs pelk-fake-browser as the client's URL launcher would, with a callback program that
// records the URL it is handed.
class FakeBrowserTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/pelk-fake-browser-XXXXXX";
    // mkdtemp rewrites the Xs of pattern in place, so afterwards pattern holds the created
    // directory's name.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    record = dir / "callback.txt";
    log = dir / "browser.log";
    // The default callback appends its first argument and a newline, so the record file exists
    // only once some callback has run.
    callback = writeScript("record-callback", "printf '%s\\n' \"$1\" >> '" + record.string() + "'\n");
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path writeScript(const std::string& name, const std::string& body) {
    fs::path path = dir / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    // The script must be executable for the browser to run it directly; owner_all grants only the
    // owner read, write and execute.
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  // Only PATH, the callback command, the log path and the extra entries reach the child. The
  // result is the child's exit status, or -1 if the spawn failed or the child did not exit
  // normally.
  int runBrowser(const std::string& url, std::optional<std::string> callbackCommand = std::nullopt,
                 const std::vector<std::string>& extraEnvironment = {}) {
    std::vector<std::string> environment = {
        "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
        "PELK_CALLBACK_COMMAND=" + callbackCommand.value_or(callback.string()),
        "PELK_FAKE_BROWSER_LOG=" + log.string(),
    };
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<char*> envp;
    // The pointers point into the strings of environment, which is not changed again before the
    // spawn.
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = pelk::test::buildTreePath(PELK_FAKE_BROWSER_PATH).string();
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    int status = 0;
    // Waiting lets the browser finish writing the record and the log before the test reads them.
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  FakeService service;
  fs::path dir, record, log, callback;
};

TEST_F(FakeBrowserTest, SignInRedirectIsHandedToTheCallbackProgram) {
  std::string login = service.webAppURL() + "/api/v1/desktop-login";
  std::string expected = service.identity().callbackURL();
  EXPECT_EQ(runBrowser(login), 0);
  EXPECT_EQ(readFile(record), expected + "\n");
  EXPECT_THAT(readLines(log), ElementsAre("open " + login, "fetch " + login, "status 302", "redirect " + expected,
                                          "callback " + expected, "callback exited 0"));
  EXPECT_EQ(service.requests("GET", "/api/v1/desktop-login").size(), 1u);
}

TEST_F(FakeBrowserTest, FollowsRelativeRedirectsAndMetaRefreshOnLoopback) {
  // Relative redirects resolve against the current path: "/sign-in/page?step=2", then "done",
  // gives "/sign-in/done".
  service.scriptNextReply("GET", "/start", ScriptedReply::redirect("/sign-in/page?step=2"));
  service.scriptNextReply("GET", "/sign-in/page", ScriptedReply::redirect("done"));
  service.scriptNextReply(
      "GET", "/sign-in/done",
      ScriptedReply::text(200,
                          "<html><head><META HTTP-EQUIV=\"Refresh\" "
                          "content=\"0; URL=pelk-desktop://auth-callback?token=T&amp;email=a%40b\"></head></html>",
                          "text/html; charset=utf-8"));
  EXPECT_EQ(runBrowser(service.webAppURL() + "/start"), 0);
  // The uppercase META refresh is still honoured, and its &amp; reaches the callback as &.
  EXPECT_EQ(readFile(record), "pelk-desktop://auth-callback?token=T&email=a%40b\n");
  auto fetched = service.requests();
  ASSERT_EQ(fetched.size(), 3u);
  EXPECT_EQ(fetched[1].target, "/sign-in/page?step=2");
  EXPECT_EQ(fetched[2].target, "/sign-in/done");
}

TEST_F(FakeBrowserTest, NeverReachesBeyondTheLoopbackAddress) {
  const std::string port = std::to_string(service.port());
  // These are refused in turn: a foreign host, https, the name localhost, a userinfo before
  // another host, a port run into a hostname, and the ftp and file schemes.
  const std::string refusedURLs[] = {"http://example.com/", "https://127.0.0.1:" + port + "/",
                                "http://localhost:" + port + "/", "http://127.0.0.1@example.com/",
                                "http://127.0.0.1:" + port + ".example.com/", "ftp://127.0.0.1/", "file:///etc/passwd"};
  for (const auto& url : refusedURLs) {
    // Removing the log means the lines checked come only from this run.
    fs::remove(log);
    EXPECT_EQ(runBrowser(url), 2) << url;
    EXPECT_THAT(readLines(log), ElementsAre("open " + url, "refused " + url));
  }
  // A redirect to a foreign host is refused as well, after the single fetch of /away.
  service.scriptNextReply("GET", "/away", ScriptedReply::redirect("http://example.com/pelk-desktop://x"));
  fs::remove(log);
  EXPECT_EQ(runBrowser(service.webAppURL() + "/away"), 2);
  EXPECT_EQ(readLines(log).back(), "refused http://example.com/pelk-desktop://x");
  EXPECT_FALSE(fs::exists(record));
  EXPECT_EQ(service.requests().size(), 1u);
}

TEST_F(FakeBrowserTest, PagesThatLeadNowhereEndWithoutACallback) {
  // /welcome is a page with no redirect or refresh that leads to a callback.
  EXPECT_EQ(runBrowser(service.webAppURL() + "/welcome"), 1);
  EXPECT_EQ(readLines(log).back(), "no callback");

  service.scriptNextReply("GET", "/api/v1/desktop-login", ScriptedReply::json(500, "{}"));
  EXPECT_EQ(runBrowser(service.webAppURL() + "/api/v1/desktop-login"), 1);

  // Unlike scriptNextReply, setReply answers every request, so /loop redirects to itself until the
  // browser gives up.
  service.setReply("GET", "/loop", ScriptedReply::redirect("/loop"));
  EXPECT_EQ(runBrowser(service.webAppURL() + "/loop"), 1);
  EXPECT_EQ(readLines(log).back(), "error too many redirects");

  std::uint16_t closedPort;
  {
    // The service is destroyed at the end of the block, so the fetch to its port fails with an
    // error.
    FakeService gone;
    closedPort = gone.port();
  }
  EXPECT_EQ(runBrowser("http://127.0.0.1:" + std::to_string(closedPort) + "/"), 1);
  EXPECT_EQ(readLines(log).back().substr(0, 6), "error ");
  EXPECT_FALSE(fs::exists(record));
}

TEST_F(FakeBrowserTest, AFailingCallbackProgramIsReported) {
  std::string login = service.webAppURL() + "/api/v1/desktop-login";
  auto failing = writeScript("failing-callback", "exit 5\n");
  // A callback that exits with status 5 makes the browser exit 3, and a callback path with nothing
  // at it does the same.
  EXPECT_EQ(runBrowser(login, failing.string()), 3);
  EXPECT_EQ(readLines(log).back(), "callback exited 5");
  EXPECT_EQ(runBrowser(login, (dir / "missing").string()), 3);
  EXPECT_EQ(readLines(log).back().substr(0, 16), "error cannot run");
}

// As `gio open` or `xdg-open` are given one: the command's words, the callback last. Watching the
// command lines, the browser sees the callback on the command's own, and still ends with its end.
// The programs started meanwhile are those run: the script's shell once, not again for the subshell
// it forks, which shows the shell's command line while it counts.
TEST_F(FakeBrowserTest, ACommandOfSeveralWordsGetsTheCallbackLastWhileTheBrowserWatchesCommandLines) {
  const auto slow = writeScript("slow-callback", "printf '%s %s\\n' \"$1\" \"$2\" >> '" + record.string() +
                                                     "'\n(i=0; while [ $i -lt 200000 ]; do i=$((i+1)); done)\nsleep 0.3\n");
  const std::string url = "pelk-desktop://auth-callback?token=words";
  // The URL is appended after the word "first", so the script's $1 is "first" and its $2 is the
  // URL.
  EXPECT_EQ(runBrowser(url, "'" + slow.string() + "' first", {"PELK_FAKE_BROWSER_WATCH=0.2"}), 0);
  EXPECT_EQ(readFile(record), "first " + url + "\n");
  const auto lines = readLines(log);
  EXPECT_EQ(lines.back(), "callback exited 0");
  EXPECT_THAT(lines, testing::Contains(testing::StartsWith("seen on /bin/sh for "))) << testing::PrintToString(lines);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "started /bin/sh"), 1) << testing::PrintToString(lines);
}

TEST_F(FakeBrowserTest, ACallbackURLGivenDirectlyIsHandedOver) {
  // A URL already in the callback's scheme is handed over without any fetch.
  EXPECT_EQ(runBrowser("pelk-desktop://auth-callback?token=direct"), 0);
  EXPECT_EQ(readFile(record), "pelk-desktop://auth-callback?token=direct\n");
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace
