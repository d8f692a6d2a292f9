/*
 * Runs the fake daemon program under a temporary home and talks to it over its Unix socket. Each
 * request is one line; ask sends it and reads until the daemon closes the connection. The tests
 * check where the pid file and socket live, the JSON-RPC replies built from a status fixture that
 * is read on each request, the log line for each request, cleanup on SIGTERM or SIGINT, taking
 * over a leftover socket, and a requested immediate failure.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "Platform/Core/UnixSocket.h"
#include "Tests/Fakes/FakeDaemonProcess.h"
#include "Tests/Support/TemporaryHome.h"

namespace pelk::fakes {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One request line out, everything the daemon sends back until it closes.
std::string ask(const fs::path& socketPath, const std::string& line) {
  core::UnixSocket socket = core::UnixSocket::stream();
  // Bounds each send and receive, so a daemon that stops answering ends the test instead of
  // hanging it.
  socket.setTimeouts(std::chrono::seconds(20), std::chrono::seconds(20));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socketPath.string();
  // The address is zeroed and at most size−1 bytes are copied, so sun_path always ends with a null
  // byte; a longer path is cut short.
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  socket.connect(address);
  // send may take only part of the line, so the loop continues from the offset it reached.
  for (std::size_t offset = 0; offset < line.size();) offset += socket.send(line.data() + offset, line.size() - offset);
  std::string reply;
  char buffer[4096];
  while (const std::size_t received = socket.receive(buffer, sizeof buffer)) reply.append(buffer, received);
  return reply;
}

class FakeDaemonTest : public ::testing::Test {
 protected:
  // Every path the daemon uses lives in this folder under the temporary home.
  fs::path folder() const { return home_.home() / "Pelk"; }
  fs::path socketPath() const { return folder() / ".mpd.sock"; }
  fs::path pidPath() const { return folder() / ".mpd.pid"; }

  // Each test gets a fresh home, so files from one test never reach the next.
  test::TemporaryHome home_;
};

TEST_F(FakeDaemonTest, IsAProgramNamedPelkAloneInItsFolder) {
  EXPECT_EQ(FakeDaemonProcess::program().filename(), "pelk");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(FakeDaemonProcess::program().parent_path())) ++entries;
  // The only entry in the program's folder is the program itself.
  EXPECT_EQ(entries, 1u);
}

TEST_F(FakeDaemonTest, KeepsItsPidFileAndAnswersEachRequestFromTheFixtureReadThen) {
  FakeDaemonProcess daemon;
  ASSERT_TRUE(daemon.ready());
  // The pid file holds the pid followed by one newline.
  EXPECT_EQ(readFile(pidPath()), std::to_string(daemon.pid()) + "\n");
  EXPECT_TRUE(fs::is_socket(socketPath()));

  const fs::path fixture = folder() / ".fake-mpd-status.json";
  const std::string status = R"({"uptime":5,"projects":[{"key":"T/p","teamName":"T","project":"p","state":"cloning"}]})";
  const struct {
    const char* name;
    std::optional<std::string> fixture;  // written before the request; nothing removes it
    std::string request;
    nlohmann::json reply;
    std::string logLine;
  } cases[] = {
      {"no fixture", std::nullopt, R"({"jsonrpc":"2.0","method":"mpd.status","id":1})",
       {{"jsonrpc", "2.0"}, {"result", {{"uptime", 0}, {"projects", nlohmann::json::array()}}}, {"id", 1}},
       "request mpd.status -> result"},
      {"a fixture", status, R"({"jsonrpc":"2.0","method":"mpd.status","id":1})",
       {{"jsonrpc", "2.0"}, {"result", nlohmann::json::parse(status)}, {"id", 1}}, "request mpd.status -> result"},
      {"another method", std::nullopt, R"({"jsonrpc":"2.0","method":"mpd.stop","id":1})",
       {{"jsonrpc", "2.0"}, {"error", {{"code", -32601}, {"message", "Method not found"}}}, {"id", 1}},
       "request mpd.stop -> error -32601"},
      {"no JSON", std::nullopt, "status?",
       {{"jsonrpc", "2.0"}, {"error", {{"code", -32700}, {"message", "Parse error"}}}, {"id", nullptr}},
       "request (unreadable) -> error -32700"},
  };
  for (const auto& requestCase : cases) {
    SCOPED_TRACE(requestCase.name);
    // Removed before each case and rewritten only when the case has a fixture, so a case never
    // sees the previous case's file.
    fs::remove(fixture);
    if (requestCase.fixture) std::ofstream(fixture) << *requestCase.fixture;
    const std::string reply = ask(socketPath(), requestCase.request + "\n");
    ASSERT_FALSE(reply.empty());
    // The reply is exactly one line: its only newline is the last character.
    EXPECT_EQ(reply.find('\n'), reply.size() - 1) << reply;
    EXPECT_EQ(nlohmann::json::parse(reply), requestCase.reply);
    // The daemon logs one line per request, giving the method and the result or error code.
    EXPECT_EQ(daemon.readLine(), requestCase.logLine);
  }

  // Left in place after the loop; a fixture that cannot be parsed makes mpd.status answer with
  // -32603.
  std::ofstream(fixture) << "{unreadable";
  // No "jsonrpc" member here, and the request is still answered.
  const auto reply = nlohmann::json::parse(ask(socketPath(), R"({"method":"mpd.status","id":1})" "\n"));
  EXPECT_EQ(reply["error"]["code"], -32603);
}

TEST_F(FakeDaemonTest, RemovesItsFilesAndExitsCleanlyOnTermOrInterrupt) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    FakeDaemonProcess daemon;
    ASSERT_TRUE(daemon.ready());
    EXPECT_EQ(daemon.stop(signal), 0);
    // The log names the signal by number.
    EXPECT_EQ(daemon.readLine(), "stopping on signal " + std::to_string(signal));
    EXPECT_FALSE(fs::exists(pidPath()));
    EXPECT_FALSE(fs::exists(socketPath()));
  }
}

TEST_F(FakeDaemonTest, ReplacesTheSocketOfADaemonThatWasKilled) {
  fs::create_directories(folder());
  { core::UnixSocket gone = core::UnixSocket::listen(socketPath().string()); }
  ASSERT_TRUE(fs::is_socket(socketPath()));

  FakeDaemonProcess daemon;
  ASSERT_TRUE(daemon.ready());
  // The daemon starts anyway and answers on that path.
  EXPECT_FALSE(ask(socketPath(), R"({"method":"mpd.status","id":1})" "\n").empty());
}

TEST_F(FakeDaemonTest, CanBeToldToFailAtOnce) {
  FakeDaemonProcess daemon(std::map<std::string, std::string>{{"PELK_FAKE_DAEMON_EXIT_AT_ONCE", "1"}});
  EXPECT_FALSE(daemon.ready());
  // With this variable set the daemon exits with status 1 and never becomes ready.
  EXPECT_EQ(daemon.wait(), 1);
  // It fails before it creates its folder.
  EXPECT_FALSE(fs::exists(folder()));
}

}  // namespace
}  // namespace pelk::fakes
