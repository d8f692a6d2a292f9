/*
 * Runs the JSON-RPC client against scripted Unix-socket servers, a fake daemon process and
 * hand-made sockets, and checks three things: what a typed status call yields, which request line
 * goes out, and which errno the static roundTrip throws. The fixture gives each test a temporary
 * home with a Pelk folder already made. askStatus drives the coroutine call on the main executor
 * through runMain, and clientLog keeps only the client's own log records. Table-driven tests build
 * one server per case, call once, and then finish() the server before reading its connection count
 * or recorded request.
 */
#include "Pelk/Sync/MPDRPCClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Platform/Core/UnixSocket.h"
#include "Tests/Fakes/FakeDaemonProcess.h"
#include "Tests/Pelk/Sync/ScriptedSocketServer.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Support/TemporaryHome.h"

namespace pelk {
namespace {

namespace fs = std::filesystem;
using core::awaitable;
using core::LogLevel;
using test::ScriptedSocketServer;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using LogLines = std::vector<std::pair<LogLevel, std::string>>;

// A status result holding one project. statusReply wraps it as the result of id 1, and
// expectedStatus is what decoding it should give.
const std::string statusJSON =
    R"({"uptime":42,"projects":[{"key":"Acme/api","teamName":"Acme","project":"api","state":"running"}]})";
const std::string statusReply = R"({"jsonrpc":"2.0","result":)" + statusJSON + R"(,"id":1})";
// The last two project fields are nullopt because statusJSON leaves those members out.
const ControllerStatus expectedStatus{42, {{"Acme/api", "Acme", "api", "running", std::nullopt, std::nullopt}}};
// A minimal request body for the roundTrip tests, which look only at the reply bytes or the thrown
// error.
const std::vector<char> statusRequest = {'{', '}'};

std::vector<char> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Returns the code value of any std::system_error the operation throws, or 0 when it returns
// normally. Other exception types propagate, so an unexpected throw fails the test instead of
// reading as an errno.
int errorOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const std::system_error& error) {
    return error.code().value();
  }
  return 0;
}

class MPDRPCClientTest : public ::testing::Test {
 protected:
  MPDRPCClientTest() { fs::create_directories(home_.home() / "Pelk"); }

  fs::path socketFile() const { return MPDRPCClient::socketPath(); }

  // The client is taken by value so a test can pass one built with a short time-out. The lambda's
  // result is what the test receives.
  std::optional<ControllerStatus> askStatus(MPDRPCClient client = MPDRPCClient()) {
    return test::runMain([&] { return client.call<ControllerStatus>("mpd.status"); });
  }

  // Keeps only MPDRPCClient records, in order, so the expected lines must match exactly what the
  // client logged and nothing else.
  LogLines clientLog() const {
    LogLines lines;
    for (const auto& record : capture_.records()) {
      if (record.category == "MPDRPCClient") lines.emplace_back(record.level, record.message);
    }
    return lines;
  }

  test::TemporaryHome home_;
  test::LogCapture capture_;
};

// The line the tests expect for transport and decoding failures. Both details are redacted as
// <private>, so only the level and the shape are compared.
const std::pair<LogLevel, std::string> failedLine{LogLevel::debug, "RPC <private> failed: <private>"};

// Each way a daemon can deliver its reply, and what the caller gets from it.
struct ReplyCase {
  const char* name;
  std::vector<ScriptedSocketServer::Step> answer;  // after the request has been read
  // nullopt when the caller is meant to get nothing from this reply.
  std::optional<ControllerStatus> expected;
  // Every client log line expected for the case; empty means the client logs nothing.
  LogLines log;
};

TEST_F(MPDRPCClientTest, ReadsTheReplyHoweverItArrivesAndYieldsNothingForWhatItCannotUse) {
  using S = ScriptedSocketServer;
  // Within the size bound, but nested far deeper than any status: a reader that recurses once per
  // level would run out of stack on the pool thread.
  constexpr std::size_t depth = 400000;
  // The wrapper adds 12 bytes: 10 for the opening {"result":, then } and a line feed. The reply is
  // therefore 800012 bytes.
  const std::string deepResult = R"({"result":)" + std::string(depth, '[') + std::string(depth, ']') + "}\n";
  // Splits at byte 30, four bytes into the result object, so the first piece is not a complete
  // JSON value and has no line feed.
  const std::string half1 = statusReply.substr(0, 30);
  const std::string half2 = statusReply.substr(30);
  // Per the expectations below, a reply with neither error nor result and a null result both yield
  // nothing without logging. An error object is logged at error level with its code and wins even
  // beside a valid result. A malformed error falls back to the generic failure line.
  const std::vector<ReplyCase> cases = {
      {"one line, then closed", {S::send(statusReply + "\n")}, expectedStatus, {}},
      {"in two pieces, the first without a line feed",
       {S::send(half1), S::awaitDrained(), S::send(half2 + "\n"), S::holdOpen()},
       expectedStatus,
       {}},
      {"ends in a line feed, connection kept open", {S::send(statusReply + "\n"), S::holdOpen()}, expectedStatus, {}},
      {"no line feed, then closed", {S::send(statusReply)}, expectedStatus, {}},
      {"closed without a reply", {}, std::nullopt, {failedLine}},
      {"two lines at once", {S::send(statusReply + "\n" + statusReply + "\n")}, std::nullopt, {failedLine}},
      {"cut short", {S::send(statusReply.substr(0, 40))}, std::nullopt, {failedLine}},
      {"an error object",
       {S::send(R"({"jsonrpc":"2.0","error":{"code":1,"message":"no controller"},"id":1})" "\n")},
       std::nullopt,
       {{LogLevel::error, "RPC error 1: <private>"}}},
      {"an error and a result",
       {S::send(R"({"jsonrpc":"2.0","result":)" + statusJSON + R"(,"error":{"code":-32000,"message":"m"},"id":1})" "\n")},
       std::nullopt,
       {{LogLevel::error, "RPC error -32000: <private>"}}},
      {"an error and a result that does not decode",
       {S::send(R"({"result":{"uptime":1},"error":{"code":1,"message":"m"}})" "\n")},
       std::nullopt,
       {failedLine}},
      {"an error without its message", {S::send(R"({"error":{"code":1}})" "\n")}, std::nullopt, {failedLine}},
      {"neither error nor result", {S::send(R"({"jsonrpc":"2.0","id":1})" "\n")}, std::nullopt, {}},
      {"a null result", {S::send(R"({"jsonrpc":"2.0","result":null,"id":1})" "\n")}, std::nullopt, {}},
      {"a project without its state",
       {S::send(R"({"result":{"uptime":1,"projects":[{"key":"a/b","teamName":"a","project":"b"}]}})" "\n")},
       std::nullopt,
       {failedLine}},
      {"an id that is no integer", {S::send(R"({"result":)" + statusJSON + R"(,"id":"1"})" "\n")}, std::nullopt,
       {failedLine}},
      {"not an object", {S::send("[1]\n")}, std::nullopt, {failedLine}},
      {"a result nested deeper than any status", {S::send(deepResult)}, std::nullopt, {failedLine}},
      {"an unknown member nested a hundred levels deep",
       {S::send(R"({"result":{"extra":)" + std::string(100, '[') + std::string(100, ']') + "," +
                statusJSON.substr(1) + "}\n")},
       expectedStatus,
       {}},
  };
  for (const auto& replyCase : cases) {
    SCOPED_TRACE(replyCase.name);
    capture_.clear();
    // Every script first reads the request line, so the answer steps run only after the client has
    // sent.
    std::vector<ScriptedSocketServer::Step> script = {S::readLine()};
    script.insert(script.end(), replyCase.answer.begin(), replyCase.answer.end());
    ScriptedSocketServer server(socketFile(), script);
    EXPECT_EQ(askStatus(), replyCase.expected);
    // finish() comes before the counts, so connections() reflects the whole exchange; exactly one
    // shows the client did not connect again.
    server.finish();
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(clientLog(), replyCase.log);
  }
}

// The expected lines fix the member order as jsonrpc, method, params, id, with no spaces. Params
// keys come out sorted ("all" before "project"), and params is left out when nullopt.
TEST_F(MPDRPCClientTest, SendsOneCompactRequestLine) {
  const struct {
    const char* method;
    std::optional<nlohmann::json> params;
    std::string line;
  } cases[] = {
      {"mpd.status", std::nullopt, R"({"jsonrpc":"2.0","method":"mpd.status","id":1})" "\n"},
      {"mpd.pause", nlohmann::json{{"project", "a/b"}, {"all", false}},
       R"({"jsonrpc":"2.0","method":"mpd.pause","params":{"all":false,"project":"a/b"},"id":1})" "\n"},
  };
  for (const auto& requestCase : cases) {
    SCOPED_TRACE(requestCase.method);
    ScriptedSocketServer server(socketFile(), {ScriptedSocketServer::readLine(), ScriptedSocketServer::send("{}\n")});
    MPDRPCClient client;
    const auto result =
        test::runMain([&] { return client.callJSON(requestCase.method, requestCase.params); });
    server.finish();
    // The reply {} has neither result nor error, so callJSON yields an empty value. Only the
    // request line matters here.
    EXPECT_FALSE(result);
    EXPECT_EQ(server.request(), requestCase.line);
  }
}

TEST_F(MPDRPCClientTest, RefusesAReplyOverTheBoundInsteadOfGrowing) {
  const std::size_t bound = MPDRPCClient::maxReplyBytes;
  // A reply of exactly maxReplyBytes, line feed included, comes back whole, while one byte more
  // throws EMSGSIZE. The endless case holds the connection open with no line feed and still throws
  // EMSGSIZE, so the bound is enforced while reading, not only at a line end or close.
  const struct {
    const char* name;
    std::string reply;
    bool holdOpen;
    int error;
  } cases[] = {
      {"exactly the bound, line feed included", std::string(bound - 1, ' ') + "\n", false, 0},
      {"one byte over, line feed included", std::string(bound, ' ') + "\n", false, EMSGSIZE},
      {"endless, no line feed, connection open", std::string(4 * bound, ' '), true, EMSGSIZE},
  };
  for (const auto& sizeCase : cases) {
    SCOPED_TRACE(sizeCase.name);
    std::vector<ScriptedSocketServer::Step> script = {ScriptedSocketServer::readLine(),
                                                      ScriptedSocketServer::send(sizeCase.reply)};
    if (sizeCase.holdOpen) script.push_back(ScriptedSocketServer::holdOpen());
    ScriptedSocketServer server(socketFile(), script);
    std::vector<char> reply;
    EXPECT_EQ(errorOf([&] { reply = MPDRPCClient::roundTrip(socketFile(), statusRequest); }), sizeCase.error);
    if (sizeCase.error == 0) {
      // The returned bytes include the line feed: bound - 1 spaces plus '\n' give exactly bound.
      EXPECT_EQ(reply.size(), bound);
    }
  }
}

TEST_F(MPDRPCClientTest, TakesSocketPathsOfUpTo103Bytes) {
  const fs::path folder = home_.root() / "p";
  fs::create_directories(folder);
  for (const std::size_t length : {std::size_t{103}, std::size_t{104}}) {
    SCOPED_TRACE(length);
    const std::string prefix = folder.string() + "/";
    ASSERT_LT(prefix.size(), length);
    // Pads the folder prefix with 's' up to the exact length, so the two cases differ by one byte
    // of the file name.
    const std::string path = prefix + std::string(length - prefix.size(), 's');
    ASSERT_EQ(path.size(), length);
    // Linux itself takes both: only the client's own rule tells them apart.
    ScriptedSocketServer server(path, {ScriptedSocketServer::readLine(), ScriptedSocketServer::send("{}\n")});
    std::vector<char> reply;
    const int error = errorOf([&] { reply = MPDRPCClient::roundTrip(path, statusRequest); });
    server.finish();
    // At 103 bytes the client connects and gets the reply. At 104 it throws ENAMETOOLONG, and zero
    // connections shows it never tried to connect.
    if (length == 103) {
      EXPECT_EQ(error, 0);
      EXPECT_EQ(reply, bytes("{}\n"));
      EXPECT_EQ(server.connections(), 1);
    } else {
      EXPECT_EQ(error, ENAMETOOLONG);
      EXPECT_EQ(server.connections(), 0);
    }
  }
}

TEST_F(MPDRPCClientTest, WithoutADaemonTheCallYieldsNothing) {
  const fs::path stale = socketFile();
  {
    // A socket file whose daemon has gone: nobody listens behind it.
    core::UnixSocket gone = core::UnixSocket::listen(stale.string());
  }
  const fs::path plainFile = home_.home() / "Pelk" / "plain";
  std::ofstream(plainFile) << "not a socket";
  const struct {
    const char* name;
    fs::path path;
    int error;
  } cases[] = {
      {"no socket file", home_.home() / "Pelk" / "missing.sock", ENOENT},
      {"a socket nobody listens on", stale, ECONNREFUSED},
      {"a plain file", plainFile, ECONNREFUSED},
  };
  for (const auto& daemonCase : cases) {
    SCOPED_TRACE(daemonCase.name);
    EXPECT_EQ(errorOf([&] { MPDRPCClient::roundTrip(daemonCase.path, statusRequest); }), daemonCase.error);
  }

  // The fixture's socket path is the stale one here, so the typed call fails, yields nullopt and
  // logs one debug failure line.
  EXPECT_EQ(askStatus(), std::nullopt);
  EXPECT_THAT(clientLog(), ElementsAre(failedLine));
}

TEST_F(MPDRPCClientTest, ADaemonThatNeverAnswersTimesOut) {
  // The kernel's receive time-out ends the wait; a short one keeps the test quick.
  const std::chrono::milliseconds timeout{50};
  {
    ScriptedSocketServer server(socketFile(), {ScriptedSocketServer::readLine(), ScriptedSocketServer::holdOpen()});
    // The receive time-out surfaces as EAGAIN. The first server's scope closes it before the
    // second binds the same path.
    EXPECT_EQ(errorOf([&] { MPDRPCClient::roundTrip(socketFile(), statusRequest, timeout); }), EAGAIN);
  }
  ScriptedSocketServer server(socketFile(), {ScriptedSocketServer::readLine(), ScriptedSocketServer::holdOpen()});
  // The same time-out passed to the client's constructor makes the typed call give up and log the
  // generic failure.
  EXPECT_EQ(askStatus(MPDRPCClient(timeout)), std::nullopt);
  EXPECT_THAT(clientLog(), ElementsAre(failedLine));
}

TEST_F(MPDRPCClientTest, SendingToAPeerThatHasClosedFailsWithoutEndingTheProcess) {
  // The server takes the connection and closes it before reading anything.
  ScriptedSocketServer server(socketFile(), {});
  // Connects by hand rather than through roundTrip, so sendAll can be given a socket whose peer
  // has already closed.
  core::UnixSocket socket = core::UnixSocket::stream();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socketFile().string();
  // copy writes no terminator; the value-initialised address supplies the trailing zero.
  path.copy(address.sun_path, path.size());
  socket.connect(address);
  server.finish();

  const std::string line = "{}\n";
  // The closed peer must surface as a thrown EPIPE that the test can read, with the process still
  // running.
  EXPECT_EQ(errorOf([&] { MPDRPCClient::sendAll(line.data(), line.size(), socket.get()); }), EPIPE);
}

TEST_F(MPDRPCClientTest, TheExchangeLeavesTheMainThreadFreeAndTheCallReturnsThere) {
  // Once the request has arrived, the daemon answers only after a job it queues on the main
  // executor has run: an exchange that held the main thread would wait for its own time-out.
  ScriptedSocketServer* gatekeeper = nullptr;
  // openGate runs only once the main executor picks up the queued job. gatekeeper is assigned
  // after the server exists because the job needs its address.
  auto openGateOnMain = [&gatekeeper] { core::MainExecutor::enqueue([&gatekeeper] { gatekeeper->openGate(); }); };
  ScriptedSocketServer server(socketFile(), {ScriptedSocketServer::readLine(), ScriptedSocketServer::run(openGateOnMain),
                                             ScriptedSocketServer::awaitGate(),
                                             ScriptedSocketServer::send(statusReply + "\n")});
  gatekeeper = &server;
  // A generous time-out, so that the gate and not the time-out decides a passing run.
  MPDRPCClient client(std::chrono::seconds(2));
  bool returnedOnMain = false;
  const auto status = test::runMain([&]() -> awaitable<std::optional<ControllerStatus>> {
    auto call = client.call<ControllerStatus>("mpd.status");
    auto result = co_await std::move(call);
    // Checks that the await resumes on the main executor, not on the thread that did the socket
    // work.
    returnedOnMain = core::MainExecutor::isCurrent();
    co_return result;
  });
  EXPECT_EQ(status, expectedStatus);
  EXPECT_TRUE(returnedOnMain);
}

TEST_F(MPDRPCClientTest, AsksTheFakeDaemonForItsStatus) {
  fakes::FakeDaemonProcess daemon;
  ASSERT_TRUE(daemon.ready());
  // A freshly started fake daemon reports uptime 0 and no projects.
  EXPECT_EQ(askStatus(), (ControllerStatus{0, {}}));

  const ControllerStatus fixture{
      7,
      {{"Acme/api", "Acme", "api", "running", "2026-12-13T07:00:00Z", std::nullopt},
       {"Acme/web", "Acme", "web", "error", std::nullopt, "clone failed"}}};
  // Writes the fixture as JSON into the Pelk folder; the next call is expected to return it
  // unchanged, including both optional fields.
  std::ofstream(home_.home() / "Pelk" / ".fake-mpd-status.json") << nlohmann::json(fixture).dump();
  EXPECT_EQ(askStatus(), fixture);
  EXPECT_THAT(clientLog(), IsEmpty());
  // stop(SIGTERM) returning 0 is the exit status the test expects from the fake daemon.
  EXPECT_EQ(daemon.stop(SIGTERM), 0);
}

}  // namespace
}  // namespace pelk
