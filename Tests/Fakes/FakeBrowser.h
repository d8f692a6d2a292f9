#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace pelk::fakes {

// The browser a test installs (PELK_URL_LAUNCHER): fetches the URL it is given, follows http
// redirects and meta refreshes on 127.0.0.1 only, and hands the first "pelk-desktop:" URL it
// reaches to the callback program, as the desktop would through the URL-scheme handler.
//
// Each fetch waits at most 30 seconds for the service, so a held request ends the browser with an
// error instead of leaving it behind.
class FakeBrowser {
 public:
  enum ExitStatus : int {
    handedOver = 0,      // the callback program ran and exited 0
    noCallback = 1,      // a page led nowhere, an error status, a transfer failure, too many hops
    refused = 2,         // a URL beyond 127.0.0.1 (or not http)
    callbackFailed = 3,  // the callback program could not run or exited non-zero, or GIO refused
  };

  // The callback command that makes the browser open the callback through GIO in its own
  // process (g_app_info_launch_default_for_uri, as browsers that use GIO do), not by running a
  // program: GIO hands it to the desktop entry that handles the scheme, over D-Bus when the entry
  // is D-Bus activatable.
  static constexpr const char* throughGIO = "@gio";

  // callbackCommand: a command (words as a shell splits them, the first looked up in PATH: "gio
  // open", "xdg-open", a program's path) run with the callback URL as its last argument, or
  // throughGIO.
  // logPath: when set, what the browser does is appended there, one line per step:
  // "open URL", "fetch URL", "status N", "redirect URL", "callback URL", "refused URL",
  // "callback exited N", "callback opened", "error TEXT", "no callback". The browser's last line is
  // one of the last five; "callback exited 0" for a hand-over to a command, "callback opened" for
  // one through GIO (once its message is on the bus).
  // watchFor: when set, the browser reads every process's command line (Tests/Support's
  // CommandLineSampler) from just before the hand-over until that long after it, and logs, before
  // its last line, "started PROGRAM" for each program a process started meanwhile ran (one whose
  // environment holds the browser's PELK_FAKE_BROWSER_LOG, when it has one), and
  // "seen on PROGRAM for N ms" for each process whose command line held the callback (with
  // ", then taken off" when the process went on without it). A watch that cannot list the processes
  // ends the browser with an error line: before the hand-over, in its place.
  FakeBrowser(std::string callbackCommand, std::optional<std::string> logPath,
              std::optional<std::chrono::milliseconds> watchFor = std::nullopt);

  ExitStatus open(const std::string& url);

 private:
  ExitStatus handOver(const std::string& url);
  ExitStatus handOverOnce(const std::string& url);
  ExitStatus openThroughGIO(const std::string& url);
  void log(const std::string& line);

  std::string callbackCommand_;
  std::optional<std::string> logPath_;
  std::optional<std::chrono::milliseconds> watchFor_;
  // The hand-over's last log line.
  std::string ending_;
};

}  // namespace pelk::fakes
