/*
 * Acts as a browser for tests: it follows a URL through loopback HTTP redirects (3xx Location or
 * an HTML meta refresh), up to a hop limit, until it reaches a "pelk-desktop" URL. It then hands
 * that URL over by running the callback command or through GIO, optionally watching which programs
 * start meanwhile. Each step is appended as one line to the optional log. ending_, set by the
 * hand-over, is always logged as its last line, so a test reading the log knows the browser has
 * finished.
 */
#include "Tests/Fakes/FakeBrowser.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <gio/gio.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Tests/Fakes/LoopbackURL.h"
#include "Tests/Support/CommandLineSampler.h"

extern char** environ;

namespace pelk::fakes {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// The loop runs hops 0 to 10, so it checks up to 11 URLs and follows at most 10 redirects.
constexpr int maxHops = 10;
constexpr int fetchTimeoutSeconds = 30;

struct Page {
  unsigned status = 0;
  std::string location;
  std::string contentType;
  std::string body;
};

// One blocking GET; a fake browser needs nothing more.
Page fetch(const LoopbackURL& url) {
  asio::io_context context;
  tcp::socket socket(context);
  socket.connect(tcp::endpoint(asio::ip::make_address_v4(url.host), url.port));
  // The timeouts apply to the send and receive calls after connect; when one runs out, the write
  // or read throws, and open turns that into noCallback.
  timeval timeout{fetchTimeoutSeconds, 0};
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);

  // Version 11 is HTTP/1.1. With keep_alive off, the server closes the connection after its reply.
  http::request<http::empty_body> request(http::verb::get, url.target, 11);
  request.set(http::field::host, url.host + ":" + std::to_string(url.port));
  request.set(http::field::user_agent, "pelk-fake-browser");
  request.set(http::field::accept, "text/html,*/*");
  request.keep_alive(false);
  http::write(socket, request);

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // A body over 8 MiB makes read throw, which ends in noCallback.
  parser.body_limit(8 * 1024 * 1024);
  http::read(socket, buffer, parser);
  auto& response = parser.get();
  // Missing headers come back as empty strings, which open reads as "no Location".
  return {response.result_int(), std::string(response[http::field::location]),
          std::string(response[http::field::content_type]), response.body()};
}

std::string lowercase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The target of a <meta http-equiv="refresh" content="0; url=..."> in the page, if any.
std::optional<std::string> metaRefresh(const std::string& html) {
  const std::string lower = lowercase(html);
  // The search runs on a lowercased copy so tags and attributes match in any case; tolower keeps
  // the length, so positions agree with the original page.
  for (auto start = lower.find("<meta"); start != std::string::npos; start = lower.find("<meta", start + 5)) {
    auto end = lower.find('>', start);
    if (end == std::string::npos) break;
    std::string tag = lower.substr(start, end - start);
    std::string compact;
    // Quotes are dropped so http-equiv="refresh", 'refresh' and a bare refresh all match.
    for (char c : tag) {
      if (c != '"' && c != '\'') compact += c;
    }
    if (compact.find("http-equiv=refresh") == std::string::npos) continue;
    auto url = tag.find("url=");
    if (url == std::string::npos) continue;
    // The URL keeps its case: take it from the page itself.
    std::string value = html.substr(start + url + 4, end - start - url - 4);
    auto stop = value.find_first_of("\"'");
    value = value.substr(0, stop);
    while (!value.empty() && value.back() == ' ') value.pop_back();
    // The search resumes past each "&" it writes, so "&amp;amp;" is decoded once, to "&amp;".
    for (auto amp = value.find("&amp;"); amp != std::string::npos; amp = value.find("&amp;", amp + 1)) {
      value.replace(amp, 5, "&");
    }
    return value;
  }
  return std::nullopt;
}

// Log lines are one line each whatever a URL holds.
std::string printable(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    // Control characters become '?', so a CR or LF in a URL cannot split a log line.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return out;
}

}  // namespace

FakeBrowser::FakeBrowser(std::string callbackCommand, std::optional<std::string> logPath,
                         std::optional<std::chrono::milliseconds> watchFor)
    : callbackCommand_(std::move(callbackCommand)), logPath_(std::move(logPath)), watchFor_(watchFor) {}

void FakeBrowser::log(const std::string& line) {
  if (!logPath_) return;
  // The file is opened in append mode and closed for each line; without a log path nothing is
  // written.
  std::ofstream file(*logPath_, std::ios::app);
  file << printable(line) << '\n';
}

FakeBrowser::ExitStatus FakeBrowser::open(const std::string& url) {
  log("open " + url);
  std::string current = url;
  for (int hop = 0; hop <= maxHops; ++hop) {
    // The callback scheme is checked before each fetch; any other URL must parse as loopback or
    // the browser refuses it.
    if (urlScheme(current) == "pelk-desktop") return handOver(current);
    auto parsed = LoopbackURL::parse(current);
    if (!parsed || !parsed->isLoopback()) {
      log("refused " + current);
      return refused;
    }
    log("fetch " + current);
    Page page;
    try {
      page = fetch(*parsed);
    } catch (const std::exception& error) {
      log(std::string("error ") + error.what());
      return noCallback;
    }
    log("status " + std::to_string(page.status));
    std::optional<std::string> next;
    // A 3xx needs a Location header, and a 2xx needs a content type beginning with "text/html"
    // (e.g. "text/html; charset=utf-8"); any other answer ends the walk.
    if (page.status >= 300 && page.status < 400 && !page.location.empty()) {
      next = page.location;
    } else if (page.status >= 200 && page.status < 300 && lowercase(page.contentType).find("text/html") == 0) {
      next = metaRefresh(page.body);
    }
    if (!next) {
      log("no callback");
      return noCallback;
    }
    current = resolveURL(current, *next);
    log("redirect " + current);
  }
  log("error too many redirects");
  return noCallback;
}

FakeBrowser::ExitStatus FakeBrowser::openThroughGIO(const std::string& url) {
  GError* error = nullptr;
  // On failure the GError's message, or "?" when there is none, goes into ending_, which handOver
  // logs.
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    ending_ = std::string("error GIO did not open the callback: ") + (error ? error->message : "?");
    g_clear_error(&error);
    return callbackFailed;
  }
  // GIO sends its call and returns; a browser goes on running, this one ends once the call has
  // left for the bus.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  ending_ = "callback opened";
  return handedOver;
}

FakeBrowser::ExitStatus FakeBrowser::handOver(const std::string& url) {
  log("callback " + url);
  // Without a watch it hands over once and logs ending_ at once.
  if (!watchFor_) {
    const ExitStatus status = handOverOnce(url);
    log(ending_);
    return status;
  }
  // From before the hand-over until well after it: a second client that the launcher started
  // outlives the launcher.
  // Programs count when this browser's hand-over started them: they inherit its log's name.
  test::CommandLineSampler sampler(url, logPath_ ? std::optional<std::string>("PELK_FAKE_BROWSER_LOG=" + *logPath_)
                                                 : std::nullopt);
  while (sampler.sweeps() == 0 && !sampler.failure()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // A watch that cannot see the processes would report that nothing started and nothing showed
  // the callback: no hand-over then.
  if (const auto failure = sampler.failure()) {
    log("error cannot watch the command lines: " + *failure);
    return callbackFailed;
  }
  // Handing over only after the first sweep lets the sampler see programs that the hand-over
  // starts.
  ExitStatus status = handOverOnce(url);
  // The full watch time passes however quickly the hand-over ended, so late starters are still
  // counted.
  std::this_thread::sleep_for(*watchFor_);
  sampler.stop();
  for (const std::string& program : sampler.startedPrograms()) log("started " + program);
  for (const auto& sighting : sampler.sightings()) {
    log("seen on " + sighting.program + " for " +
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(sighting.seenFor()).count()) + " ms" +
        (sighting.cleared ? ", then taken off" : ""));
  }
  // A watch that failed midway turns even a successful callback into callbackFailed.
  if (const auto failure = sampler.failure()) {
    ending_ = "error the command lines' watch stopped: " + *failure;
    status = callbackFailed;
  }
  // Last, as always: whoever waits for it knows the browser is done.
  log(ending_);
  return status;
}

FakeBrowser::ExitStatus FakeBrowser::handOverOnce(const std::string& url) {
  // A callback command equal to throughGIO selects GIO instead of running a program.
  if (callbackCommand_ == throughGIO) return openThroughGIO(url);
  gchar** words = nullptr;
  GError* parseError = nullptr;
  // The command is split by shell rules (quotes, backslashes) into words.
  if (!g_shell_parse_argv(callbackCommand_.c_str(), nullptr, &words, &parseError)) {
    ending_ = "error cannot run " + callbackCommand_ + ": " + parseError->message;
    g_error_free(parseError);
    return callbackFailed;
  }
  std::vector<std::string> command;
  for (gchar** word = words; *word; ++word) command.emplace_back(*word);
  g_strfreev(words);
  // The URL is added as one final argument whatever its characters, with no shell in between.
  command.push_back(url);
  std::vector<char*> argv;
  // argv points into command's strings, so command must stay alive until the spawn.
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string& program = command.front();
  pid_t pid = 0;
  // posix_spawnp searches PATH for the program, and the callback gets this process's environment.
  int error = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (error != 0) {
    ending_ = "error cannot run " + program + ": " + std::strerror(error);
    return callbackFailed;
  }
  int status = 0;
  // waitpid is retried when a signal interrupts it; any other error ends the hand-over.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      ending_ = std::string("error waiting for the callback program: ") + std::strerror(errno);
      return callbackFailed;
    }
  }
  // Logged whatever the status, as the last line: a test that waits for it knows the program has
  // ended (its sanitizer's exit checks included) and how.
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  ending_ = "callback exited " + std::to_string(code);
  return code == 0 ? handedOver : callbackFailed;
}

}  // namespace pelk::fakes
