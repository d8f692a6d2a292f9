// How smoothly the web application's page runs in the installed client, signed in as a user
// meets it, against a bare WebKitGTK window program (pelk-bare-webview-window) on the same page:
// the frames per second the page itself sees (requestAnimationFrame), and what each program's
// processes spend for them.
//
// Two workloads, each the fake service's "/welcome" (the page both programs load):
// - animation: a skeleton screen, the placeholder a web application shows while its content
//   loads: a grid of grey cards filling the view with a light band sweeping across every one
//   (Ant Design's Skeleton: a background gradient moved by a CSS animation, repainted on every
//   frame) and a spinner (a CSS transform) in its header;
// - scroll: a page of 2,000 lines of text (names, times, messages, as a long conversation),
//   scrolled down by a real mouse wheel through the display server (WheelInput: XTEST on X,
//   mutter's remote-desktop input on Wayland) at a steady rate (10 notches a second unless
//   --wheel-rate says otherwise), the pointer on the screen's centre (inside a window of the
//   default size wherever the window manager put it), 300 notches in all (--notches).
// The page counts its frames with a requestAnimationFrame loop, noting each frame's time and the
// page's scroll position, and notes when its first wheel event reached it. On the scroll page the
// loop runs only while the wheel turns and a second after its last event, as a page at rest asks
// for no frames: a loop of its own keeps WebKit's frame timing in the UI process going (some 4% of
// a core), so the UI process would never come to rest. Once its first frame has run the page asks
// for "/bench-ready" (its start as the service sees it, from which the bench counts the frames'
// times), and again whenever its view changes size (before the measured window that only moves the
// frames' times; within it the run fails). The measured window starts after a warm-up (1 s) and
// lasts 5 s by default; the page asks for "/bench-over" from its start, the service holds the
// answer until the bench has read what it reads, and then the page posts what it saw to
// "/bench-frames". The bench reads each process's processor time (utime + stime from /proc: the
// program's own "UI" process, WebKit's web processes, its network process) at the window's start
// and end, and the UI process's PSS and heap (its anonymous memory) at its end. PSS shares each
// library's pages among the processes that map it, so other programs using GTK and WebKit at the
// time lower it; the heap is the steadier figure.
//
// The rest figure, for scrolling: what the frames leave with the UI process at rest, as
// /proc/PID/status counts it (RssAnon: its heap, thread stacks; RssShmem: the shared memory it has
// touched, X11 and Wayland frames shared with the display server). Read once before the frames,
// the page loaded and the UI process at rest for 4 s (--pause; RestWatch: at most 2% of a core
// over that time), long enough for what the start itself drew to be given back (the client gives
// its frames' memory back 3 s after its windows stop drawing and get no input) and for the wheel
// to meet the program as it meets a user's after a pause; the warm-up and the wheel start then.
// Read once more when the UI process has rested 4 s (--rest) after the wheel's last notch: after
// the fade of WebKit's overlay scrollbar, whose frames start some 2 s after the scroll's last
// ones, and the client's rest after them. A process that does not come to rest within 30 s is
// read all the same and the run says so.
//
// The first frames after a rest, for scrolling: the client keeps memory for its frames while it
// draws and gives it back once its windows have rested 3 s, so the first frames after a rest wait
// for their memory to be made resident again and may come later, and less steadily than the
// frames of a scroll under way. From the
// input, t0 (the first notch, sent once the UI process has rested --pause): the longest gap between
// consecutive frames both within [t0, t0 + 0.5 s] ("after a rest"), the longest within [t0 + 0.6 s,
// t0 + 1.1 s] ("under way"), and their ratio (FrameGaps.h; neither the wait for the first frame nor
// a gap across a span's end counts); beside them, the wait from t0 to the first frame, what a user
// feels as the start of the scroll. This is the warm-up, before the measured window: a figure of
// its own. On X the frames are measured from outside the programs, as the X server reports the
// window's damage (WindowFrameCounter: a burst of damage is a frame, timed by the server's
// millisecond clock), so they are what reached the screen, whatever the renderer; t0 is when the
// bench sent the first notch, and the server's frame times are put beside it on the bench's steady
// clock through when their damage reports arrived, the gaps staying the server's
// (WindowFrameCounter.h says how and why). On Wayland no client sees another's damage, so the
// figure comes from inside the page: its requestAnimationFrame times from the first wheel event it
// saw (t0 on the page's clock, where its loop starts again), which come whether or not there is
// anything to draw and so show WebKit's frame timing starting up and held up (by the UI process
// taking the frames late, say). On X both are printed.
//
// Per run, and as medians per program with the client/bare ratios: the page's frames per second,
// each process's processor time as a share of one core and per page frame, the UI process's memory;
// for scrolling also the pixels the page moved per frame and the gaps between frames
// (median, 95th percentile, largest), the wheel events the page got (none: the pointer missed
// the view), the rest figure: RssAnon and RssShmem before and after, and the change of the two
// together, and the first frames after a rest: the longest gap after a rest and under way, their
// ratio, and the wait for the first frame, from X's damage reports (X only) and from the page. The goals of the page's
// smoothness: client/bare fps at least 0.95, the UI process's processor time per page frame at
// most the bare window's. The goals at rest: the change within 2 MiB either way, and RssShmem after
// at most one frame of the largest monitor (its width x height x 4 bytes in device pixels: 31.6 MiB
// at 3840x2160). The goal after a rest: the ratio at most 1.25 (X's figure on X, the page's on
// Wayland): no wait for a frame after the rest more than a quarter longer than the longest of the
// scroll under way.
//
// The programs start as bench-app-start starts them (ProgramStart.h): the client with the "local"
// backend against the fake service, its tokens in the Secret Service and fresh configuration
// folders, the bare window with fresh folders too; each keeps its cache folder from start to start
// (one unmeasured start of each fills it first). The two alternate run by run. By default both
// windows are 1024 x 640 on the headless screen (1280 x 800): the client's main window takes four
// fifths of the screen by default, the bare window is made that size; the client's window also
// holds its header bar, menu bar and border, so its page's view is smaller. With --bare-view WxH
// the bare window's web view takes that size, and with --bare-view client the size of the client's
// view, as its page reports it at the client's first (unmeasured) start: both then draw frames of
// one size, which the first frame after a rest is compared at. With --fill each
// program's window fills the screen (ScreenFiller: moved and resized on X, where scripts/headless
// runs no window manager; maximized by mutter's keyboard shortcut on Wayland) once its page is
// ready, and the run goes on once the page has the new size: for large screens, `scripts/headless
// --screen 3840x2160`. Each run prints the page's view size: with --fill the bare window's is the
// screen's on X (less the title bar GTK draws on Wayland), the client's less its header bar, menu
// bar and border.
//
// Options: RUNS (or --runs N; 5 by default) runs of each program per workload; --only
// animation|scroll; --fill; --bare-view WxH|client; --window SECONDS (5) and --warm-up SECONDS (1); --wheel-rate
// NOTCHES (per second, 10); --notches N (300); --pause SECONDS (4), how long the UI process rests before the wheel
// starts; --rest SECONDS (4), how long after its last notch; --client-env NAME=VALUE and --bare-env NAME=VALUE
// (repeatable) add a variable to that program's environment (GSK_RENDERER=gl, MALLOC_TOP_PAD_=8388608, say).
//
// Needs a display, a session bus and an unlocked Secret Service (and on Wayland mutter's remote
// desktop): run it through `cmake --build build --target bench-page-frames` (installs the client
// into build/bench-install and runs this headless on X, then on the headless Wayland compositor),
// `cmake --build build --target bench-page-frames-large` (the same with --fill on 3840x2160 and
// 5120x2880 screens, 3 runs each), or
// `scripts/headless [--wayland] [--screen WxH] build/bench/pelk-page-frames-bench CLIENT BARE [RUNS] [options]`.
// The first line of its output names the display both programs ran on.
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/Desktop/LibsecretStore.h"
#include "Tests/Fakes/FakeService.h"
#include "bench/FrameGaps.h"
#include "bench/ProcessTreeMemory.h"
#include "bench/ProcessTreeTimes.h"
#include "bench/ProgramStart.h"
#include "bench/RestWatch.h"
#include "bench/ScreenFiller.h"
#include "bench/WheelInput.h"
#include "bench/WindowFrameCounter.h"

namespace {

using namespace pelk;
using namespace pelk::bench;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr const char* readyPath = "/bench-ready";
constexpr const char* overPath = "/bench-over";
constexpr const char* framesPath = "/bench-frames";
// A guard against a start that never ends, far beyond any start worth measuring.
constexpr auto startLimit = std::chrono::seconds(120);
// How long a page may take to take its window's new size (a frame at 5120x2880 in software takes
// under a second, but headless mutter may be busy for ten seconds before it maximizes a window).
constexpr auto fillLimit = std::chrono::seconds(30);
// How long the UI process may take to come to rest before and after the scroll's frames (a start
// on a busy machine takes some seconds), and how often it is looked at meanwhile.
constexpr auto restLimit = std::chrono::seconds(30);
constexpr auto restLook = std::chrono::milliseconds(100);
// How often the page's starts are looked at during a run (the error of the frames' times if it
// starts again).
constexpr auto pageLook = std::chrono::milliseconds(10);
// How long after the measured window the page's report may take to arrive.
constexpr auto reportLimit = std::chrono::seconds(30);

// What every workload's page does: takes the bridge's messages and tells the host it is ready, as
// the web application does; notes the time and scroll position of each frame (with
// framesFollowWheel, only while the wheel turns and framesAfterWheel ms after its last event), and
// the time its first wheel event reached it (the page's clock, as its frames' times); reports its
// start
// once its first frame has run and again whenever its view changes size (the window made to fill
// the screen), and what it saw once the host answers "/bench-over" (held until the measured
// window is over).
constexpr const char* frameRecorder = R"js(
window.__PELK_BRIDGE__ = { receiveFromNative() {} };
window.webkit?.messageHandlers?.pelkBridge?.postMessage({type: 'bridgeReady'});
const frames = [];
let wheels = 0;
let firstWheel = null;
let lastWheel = -Infinity;
let looping = true;
let start = 0;
function frame(time) {
  frames.push([time, window.scrollY]);
  looping = !framesFollowWheel || time - lastWheel < framesAfterWheel;
  if (looping) requestAnimationFrame(frame);
}
addEventListener('wheel', () => {
  lastWheel = performance.now();
  if (!wheels) firstWheel = lastWheel;
  ++wheels;
  if (!looping) {
    looping = true;
    requestAnimationFrame(frame);
  }
}, {passive: true});
function ready() {
  start = performance.now();
  fetch('/bench-ready?view=' + innerWidth + 'x' + innerHeight, {cache: 'no-store'}).catch(() => {});
}
addEventListener('resize', ready);
requestAnimationFrame((time) => {
  ready();
  frame(time);
  fetch('/bench-over', {cache: 'no-store'}).then(() => {
    const report = {start, frames, wheels, firstWheel, view: [innerWidth, innerHeight],
                    scrollMax: document.documentElement.scrollHeight - innerHeight};
    return fetch('/bench-frames', {method: 'POST', cache: 'no-store', headers: {'Content-Type': 'application/json'},
                                   body: JSON.stringify(report)});
  }).catch(() => {});
});
)js";

// The parts of a workload's page: its style sheet, its body, and the script that fills it; whether
// its frames are counted only while the wheel turns.
struct Page {
  const char* style;
  const char* body;
  const char* script;
  bool framesFollowWheel = false;
};

constexpr Page animationPage{.style = R"css(
html, body { margin: 0; height: 100%; overflow: hidden; font: 14px/1.4 sans-serif; color: #1f2328; background: #fff; }
header { display: flex; align-items: center; gap: 12px; height: 48px; padding: 0 16px; border-bottom: 1px solid #e5e7eb; }
.spinner { width: 18px; height: 18px; border: 3px solid #d0d7de; border-top-color: #1677ff; border-radius: 50%;
           animation: spin 0.8s linear infinite; }
@keyframes spin { to { transform: rotate(360deg); } }
main { display: grid; grid-template-columns: repeat(auto-fill, minmax(200px, 1fr)); gap: 16px; padding: 16px; }
.card { border: 1px solid #f0f0f0; border-radius: 8px; padding: 12px; }
.skeleton { border-radius: 4px; background: linear-gradient(90deg, rgba(0,0,0,.06) 25%, rgba(0,0,0,.15) 37%, rgba(0,0,0,.06) 63%);
            background-size: 400% 100%; animation: shimmer 1.4s ease infinite; }
@keyframes shimmer { from { background-position: 100% 50%; } to { background-position: 0 50%; } }
.picture { height: 96px; margin-bottom: 12px; }
.line { height: 14px; margin-top: 10px; }
.short { width: 60%; }
)css",
                             .body = R"html(
<header><div class="spinner"></div><div class="skeleton line" style="width: 240px; margin: 0"></div></header>
<main id="cards"></main>
)html",
                             .script = R"js(
const cards = document.getElementById('cards');
for (let i = 0; i < 30; ++i) {
  cards.insertAdjacentHTML('beforeend', '<div class="card"><div class="skeleton picture"></div>' +
    '<div class="skeleton line"></div><div class="skeleton line"></div><div class="skeleton line short"></div></div>');
}
)js"};

constexpr Page scrollPage{.style = R"css(
body { margin: 0; padding: 8px 24px; font: 14px/1.5 sans-serif; color: #1f2328; background: #fff; }
.line { display: flex; gap: 8px; padding: 2px 0; border-bottom: 1px solid #f3f4f6; }
.who { font-weight: 600; color: #0b57d0; }
.when { color: #6b7280; font-size: 12px; }
code { background: #f3f4f6; border-radius: 3px; padding: 0 3px; }
)css",
                          .body = R"html(
<div id="lines"></div>
)html",
                          .script = R"js(
const names = ['Ada', 'Grace', 'Linus', 'Barbara', 'Ken', 'Margaret', 'Dennis'];
const messages = [
  'I pushed the new layout for the settings page, have a look when you can.',
  'The build is green again after the fix to the <code>parser</code>.',
  'Can we move the review to tomorrow morning? Something came up.',
  'Here are the numbers from last week: the start is 12% faster and memory is flat.',
  'Looks good to me, merging it now.',
  'Did anyone see the crash report from the beta? It points at the <code>scheduler</code>.',
  'Lunch at noon?'];
let html = '';
for (let i = 0; i < 2000; ++i) {
  const minutes = String(i % 60).padStart(2, '0');
  html += '<div class="line"><span class="who">' + names[i % names.length] + '</span><span class="when">' +
          (9 + Math.floor(i / 60) % 9) + ':' + minutes + '</span><span>' + messages[(i * 3) % messages.length] +
          '</span></div>';
}
document.getElementById('lines').innerHTML = html;
)js",
                          .framesFollowWheel = true};

enum class Workload { animation, scroll };

const char* name(Workload workload) { return workload == Workload::animation ? "animation" : "scroll"; }

struct Settings {
  Programs programs;
  int runs = 5;
  std::vector<Workload> workloads{Workload::animation, Workload::scroll};
  Seconds warmUp{1};
  Seconds window{5};
  double wheelRate = 10;
  // The wheel's notches in the scroll workload (at least those of its warm-up and window).
  int notches = 300;
  // How long the UI process rests before the scroll's frames (where the rest figure before them is
  // read and the wheel starts) and after them (where it is read again) (RestWatch.h).
  Seconds pause{4};
  Seconds rest{4};
  // Each program's window made to fill the screen.
  bool fill = false;
  // The bare window's web view (WxH), where not of the window's default size; with
  // bareViewLikeClient, the client's view as its page reports it at its first start.
  std::optional<std::pair<int, int>> bareView;
  bool bareViewLikeClient = false;
  std::map<Program, std::vector<std::string>> environment;
  // The screen, where the wheel's pointer goes (its centre) and which a window fills.
  int screenWidth = 0;
  int screenHeight = 0;
  // One frame of the largest monitor, in bytes (its device pixels, 4 bytes each).
  double largestFrame = 0;
  // Whether the programs draw on X ($DISPLAY), whose damage reports show their windows' frames.
  bool x11 = false;
};

std::string pageFor(Workload workload, const Settings& settings) {
  const Page& page = workload == Workload::animation ? animationPage : scrollPage;
  // Frames go on for a second after the wheel's last event, and at least two notches' time.
  const double framesAfterWheel = std::max(1000.0, 2000 / settings.wheelRate);
  const std::string recorderSettings = std::string("const framesFollowWheel = ") +
                                       (page.framesFollowWheel ? "true" : "false") +
                                       ";\nconst framesAfterWheel = " + std::to_string(framesAfterWheel) + ";\n";
  return std::string(
             "<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>Pelk</title>\n<style>") +
         page.style + "</style>\n</head>\n<body>" + page.body + "<script>" + page.script + recorderSettings +
         frameRecorder + "</script>\n</body>\n</html>\n";
}

// What the UI process holds resident at one moment (ProcessTreeMemory.h), KiB.
struct Resident {
  long anon = 0;
  long shmem = 0;

  static Resident of(pid_t pid) { return {.anon = rssAnonKiB(pid), .shmem = rssShmemKiB(pid)}; }
  long total() const { return anon + shmem; }
};

// One run's figures.
struct Sample {
  double fps = 0;
  // Processor time over the window by role ("program", "web", "network", "other"), in ms.
  std::map<std::string, double> processor;
  long uiPss = 0;   // KiB
  long uiHeap = 0;  // the UI process's anonymous memory (every malloc arena, thread stacks), KiB
  int viewWidth = 0;
  int viewHeight = 0;
  // Scrolling.
  double pixelsPerFrame = 0;
  double gapMedian = 0;
  double gap95 = 0;
  double gapMax = 0;
  int wheels = 0;
  bool reachedEnd = false;
  // The first frames after the rest against those of the scroll under way (FrameGaps.h): the
  // window's frames from outside (X's damage reports, from the first notch sent), and the page's
  // own (from the first wheel event it saw).
  std::optional<RestGaps> outside;
  std::optional<RestGaps> inPage;
  // The rest figure (scrolling): the UI process at rest before the frames and after them, and
  // whether it came to rest each time (else read when waiting for it ended).
  Resident restBefore;
  Resident restAfter;
  bool restedBefore = false;
  bool restedAfter = false;

  double framesInWindow(const Settings& settings) const { return fps * settings.window.count(); }
  // ms of processor time per page frame.
  double perFrame(const std::string& role, const Settings& settings) const {
    const double frames = framesInWindow(settings);
    return frames > 0 ? processor.at(role) / frames : 0;
  }
  // Share of one core, in percent.
  double share(const std::string& role, const Settings& settings) const {
    return processor.at(role) / (settings.window.count() * 10);
  }
  // What the frames left behind at rest, KiB.
  long restChange() const { return restAfter.total() - restBefore.total(); }
};

// The page's frames inside the measured window, which started `windowAfterStart` after the page's
// (last) start, from its report.
void readReport(const std::string& body, Clock::duration windowAfterStart, const Settings& settings, Sample& sample) {
  const nlohmann::json report = nlohmann::json::parse(body);
  const double from =
      report.at("start").get<double>() + std::chrono::duration<double, std::milli>(windowAfterStart).count();
  const double to = from + settings.window.count() * 1000;
  std::vector<std::pair<double, double>> frames;
  for (const auto& frame : report.at("frames")) {
    const double time = frame.at(0).get<double>();
    if (time >= from && time < to) frames.emplace_back(time, frame.at(1).get<double>());
  }
  sample.fps = static_cast<double>(frames.size()) / settings.window.count();
  sample.viewWidth = report.at("view").at(0).get<int>();
  sample.viewHeight = report.at("view").at(1).get<int>();
  sample.wheels = report.at("wheels").get<int>();
  if (report.at("firstWheel").is_number()) {
    std::vector<double> times;
    for (const auto& frame : report.at("frames")) times.push_back(frame.at(0).get<double>());
    sample.inPage = restGaps(times, report.at("firstWheel").get<double>());
  }
  const double scrollMax = report.at("scrollMax").get<double>();
  if (frames.size() < 2) return;
  std::vector<double> gaps;
  double moved = 0;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    gaps.push_back(frames[i].first - frames[i - 1].first);
    moved += std::abs(frames[i].second - frames[i - 1].second);
  }
  sample.pixelsPerFrame = moved / static_cast<double>(gaps.size());
  std::sort(gaps.begin(), gaps.end());
  sample.gapMedian = gaps[gaps.size() / 2];
  sample.gap95 = gaps[std::min(gaps.size() - 1, static_cast<std::size_t>(std::ceil(gaps.size() * 0.95)) - 1)];
  sample.gapMax = gaps.back();
  sample.reachedEnd = scrollMax > 0 && frames.back().second >= scrollMax - 1;
}

// Waits until the service has seen `count` requests for `path`, up to `limit` or until `child`
// ends; false then.
bool waitForRequests(fakes::FakeService& service, const char* method, const char* path, std::size_t count, pid_t child,
                     Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  while (service.requests(method, path).size() < count) {
    if (Clock::now() > deadline) return false;
    if (kill(child, 0) != 0) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return true;
}

// The page's view (WxH, CSS pixels) as its latest start reported it ("/bench-ready?view=WxH");
// none when it did not.
std::optional<std::pair<int, int>> pageView(const fakes::FakeService& service) {
  const auto starts = service.requests("GET", readyPath);
  if (starts.empty()) return std::nullopt;
  int width = 0;
  int height = 0;
  const std::string& target = starts.back().target;
  const std::size_t query = target.find("?view=");
  if (query == std::string::npos || std::sscanf(target.c_str() + query + 6, "%dx%d", &width, &height) != 2 ||
      width <= 0 || height <= 0) {
    return std::nullopt;
  }
  return std::pair(width, height);
}

// Counts the frames of the program's window from outside (X's damage reports); null, said on
// standard error, when the program shows no window or the display cannot report its damage.
std::unique_ptr<WindowFrameCounter> countFrames(Program program, pid_t child) {
  const auto window = WindowFrameCounter::windowOfProcess(child);
  if (!window) {
    std::fprintf(stderr, "%s: no window of process %d to count frames of\n", name(program), static_cast<int>(child));
    return nullptr;
  }
  try {
    return std::make_unique<WindowFrameCounter>(*window);
  } catch (const std::runtime_error& error) {
    std::fprintf(stderr, "%s: cannot count the window's frames: %s\n", name(program), error.what());
    return nullptr;
  }
}

struct Run {
  fakes::FakeService& service;
  desktop::SecretStore& secrets;
  std::map<Program, std::unique_ptr<CacheFolder>> caches;
  WheelInput* wheel = nullptr;
  ScreenFiller* filler = nullptr;
};

// Starts the program on the workload's page and measures one window; nothing when the page did
// not get ready or did not report, or the window did not fill the screen (said on standard error).
// With `measured` false, the program ends once its page is ready and has run the warm-up (a start
// that fills the cache).
std::optional<Sample> runOnce(Program program, Workload workload, const Settings& settings, Run& run,
                              bool measured = true) {
  StartFolder folder(program);
  if (program == Program::client) signIn(folder, run.service, run.secrets);
  run.service.setReply("GET", "/welcome",
                       fakes::ScriptedReply::text(200, pageFor(workload, settings), "text/html; charset=utf-8"));
  run.service.setReply("GET", overPath, fakes::ScriptedReply::stalled());
  run.service.setReply("POST", framesPath, fakes::ScriptedReply::text(204, ""));
  const std::vector<std::string> environment =
      environmentFor(folder, *run.caches.at(program), settings.environment.at(program));
  run.service.clearRequests();
  std::vector<std::string> command = commandLine(program, settings.programs, run.service);
  if (program == Program::bare && settings.bareView && !settings.fill) {
    command.push_back(std::to_string(settings.bareView->first));
    command.push_back(std::to_string(settings.bareView->second));
  }
  const pid_t child = spawn(command, environment);
  const auto fail = [&](const char* what) {
    std::fprintf(stderr, "%s: %s\n", name(program), what);
    endTree(child);
    return std::optional<Sample>();
  };

  if (!waitForRequests(run.service, "GET", readyPath, 1, child, startLimit))
    return fail("the page did not become ready");
  if (!measured) {
    std::this_thread::sleep_for(settings.warmUp);
    endTree(child);
    return std::nullopt;
  }
  // The page's latest start as the service saw it: its frames' times count from there. A page that
  // starts again (its view changed size) before the measured window only moves them; from the
  // window on it would measure another run.
  auto pageStart = Clock::now();
  std::size_t starts = run.service.requests("GET", readyPath).size();
  bool started = false;
  bool startedInWindow = false;
  const auto restarted = [&] {
    const std::size_t now = run.service.requests("GET", readyPath).size();
    if (now == starts) return;
    starts = now;
    pageStart = Clock::now();
    startedInWindow = startedInWindow || started;
  };
  const char* const resized = "the page's view changed size during the measured window";
  if (settings.fill) {
    // The page starts again once its view has the window's new size.
    if (!run.filler->fill(child) || !waitForRequests(run.service, "GET", readyPath, starts + 1, child, fillLimit)) {
      return fail("the window did not fill the screen (its page kept its size)");
    }
    restarted();
  }
  // Waits until the UI process has rested for `period` (up to restLimit), watching the page's
  // starts meanwhile; whether it rested.
  const auto rest = [&](Seconds period) {
    RestWatch watch(child, period);
    const auto deadline = Clock::now() + restLimit;
    while (!watch.rested()) {
      if (Clock::now() > deadline) return false;
      restarted();
      std::this_thread::sleep_for(restLook);
    }
    return true;
  };

  const bool scrolling = workload == Workload::scroll;
  bool wheelWorks = !scrolling || run.wheel->pointAt(settings.screenWidth / 2, settings.screenHeight / 2);
  Sample sample;
  // The window's frames from outside, counted from before the rest (the window has its final
  // size by now).
  std::unique_ptr<WindowFrameCounter> frameCounter;
  if (scrolling && settings.x11) frameCounter = countFrames(program, child);
  if (scrolling) {
    sample.restedBefore = rest(settings.pause);
    sample.restBefore = Resident::of(child);
  }
  restarted();
  const auto windowStart = Clock::now() + std::chrono::duration_cast<Clock::duration>(settings.warmUp);
  const auto windowEnd = windowStart + std::chrono::duration_cast<Clock::duration>(settings.window);
  const auto notchEvery = std::chrono::duration_cast<Clock::duration>(Seconds(1.0 / settings.wheelRate));
  auto nextNotch = Clock::now();
  int notches = 0;
  // When the first notch went to the display server: the first frames after the rest count from
  // there.
  std::optional<Clock::time_point> firstNotch;
  std::map<pid_t, ProcessTime> before;
  bool ended = false;
  for (;;) {
    restarted();
    if (startedInWindow) return fail(resized);
    // The wheel turns through the warm-up and the window, and on to its notches.
    const bool turning = scrolling && wheelWorks && (!ended || notches < settings.notches);
    if (ended && !turning) break;
    const auto now = Clock::now();
    if (turning && now >= nextNotch) {
      wheelWorks = run.wheel->turnDown();
      if (!firstNotch) firstNotch = Clock::now();
      ++notches;
      nextNotch += notchEvery;
      continue;
    }
    if (!started && now >= windowStart) {
      before = treeProcessorTimes(child);
      started = true;
      continue;
    }
    if (started && !ended && now >= windowEnd) {
      sample.processor = processorTimeByRole(child, before, treeProcessorTimes(child));
      sample.uiPss = pssKiB(child);
      sample.uiHeap = anonymousKiB(child);
      ended = true;
      continue;
    }
    // The next thing due, but no later than the next look at the page's starts.
    auto next = now + pageLook;
    if (turning) next = std::min(next, nextNotch);
    if (!ended) next = std::min(next, started ? windowEnd : windowStart);
    std::this_thread::sleep_until(next);
  }
  if (frameCounter && firstNotch) sample.outside = restGaps(frameCounter->frameTimes(*firstNotch), 0);
  frameCounter.reset();
  if (scrolling) {
    sample.restedAfter = rest(settings.rest);
    sample.restAfter = Resident::of(child);
  }
  restarted();
  if (startedInWindow) return fail(resized);

  // The page reports once its question is answered.
  run.service.setReply("GET", overPath, fakes::ScriptedReply::text(204, ""));
  run.service.releaseStalled();
  if (!waitForRequests(run.service, "POST", framesPath, 1, child, reportLimit)) {
    return fail("the page did not report its frames");
  }
  endTree(child);
  readReport(run.service.requests("POST", framesPath).front().body, windowStart - pageStart, settings, sample);
  return sample;
}

double mebibytes(long kib) { return static_cast<double>(kib) / 1024; }

// The first frames after a rest may come less steadily than those of a scroll under way, at most
// by this much (FrameGaps.h).
constexpr double restGapsGoal = 1.25;

// A figure of a run that may be missing (the program showed no frames to measure), as the medians
// take it: not a number when missing.
double orMissing(const std::optional<double>& value) {
  return value.value_or(std::numeric_limits<double>::quiet_NaN());
}

// "50 / 33 ms = 1.52", "-" for what is missing.
std::string restGapsText(const std::optional<RestGaps>& gaps) {
  if (!gaps) return "-";
  const auto figure = [](const std::optional<double>& value, const char* format) {
    if (!value) return std::string("-");
    char text[32];
    std::snprintf(text, sizeof text, format, *value);
    return std::string(text);
  };
  return figure(gaps->afterRest, "%.0f") + " / " + figure(gaps->underWay, "%.0f") +
         " ms = " + figure(gaps->ratio(), "%.2f") + " (first frame after " + figure(gaps->firstFrame, "%.0f") + " ms)";
}

void printSample(const Sample& sample, Workload workload, const Settings& settings) {
  std::printf(
      "%6.1f fps | %% of a core: UI %5.1f, web %5.1f, network %4.1f, other %4.1f | ms per frame: UI %5.1f, web %5.1f"
      " | UI PSS %7ld KiB, heap %7ld KiB | view %dx%d",
      sample.fps, sample.share("program", settings), sample.share("web", settings), sample.share("network", settings),
      sample.share("other", settings), sample.perFrame("program", settings), sample.perFrame("web", settings),
      sample.uiPss, sample.uiHeap, sample.viewWidth, sample.viewHeight);
  if (workload == Workload::scroll) {
    std::printf(" | %5.1f px/frame, gaps %.1f/%.1f/%.1f ms, %d wheel events%s", sample.pixelsPerFrame, sample.gapMedian,
                sample.gap95, sample.gapMax, sample.wheels,
                sample.wheels == 0  ? " (THE WHEEL MISSED THE PAGE)"
                : sample.reachedEnd ? " (reached the end)"
                                    : "");
    std::printf(
        " | at rest, before -> after: RssAnon %.1f -> %.1f MiB, RssShmem %.1f -> %.1f MiB, together %+.1f MiB%s%s",
        mebibytes(sample.restBefore.anon), mebibytes(sample.restAfter.anon), mebibytes(sample.restBefore.shmem),
        mebibytes(sample.restAfter.shmem), mebibytes(sample.restChange()),
        sample.restedBefore ? "" : " (NO REST BEFORE)", sample.restedAfter ? "" : " (NO REST AFTER)");
    std::printf(" | longest gap 0-0.5 s / 0.6-1.1 s after the input:");
    if (settings.x11) std::printf(" X damage %s,", restGapsText(sample.outside).c_str());
    std::printf(" in the page %s", restGapsText(sample.inPage).c_str());
  }
  std::printf("\n");
  std::fflush(stdout);
}

// A run's rest gaps, none of them when it had none.
RestGaps gaps(const std::optional<RestGaps>& measured) { return measured.value_or(RestGaps{}); }

// The medians of each figure per program, their spread (lowest-highest) and the client/bare ratio.
void printMedians(const std::map<Program, std::vector<Sample>>& samples, Workload workload, const Settings& settings) {
  struct Figure {
    const char* label;
    double (*value)(const Sample&, const Settings&);
    bool scrollOnly;
    bool ratio;  // whether client/bare means anything (not for a change, which may be 0 or below)
    int decimals = 1;
  };
  const Figure figures[] = {
      {"page fps", [](const Sample& s, const Settings&) { return s.fps; }, false, true},
      {"UI % of a core", [](const Sample& s, const Settings& t) { return s.share("program", t); }, false, true},
      {"web % of a core", [](const Sample& s, const Settings& t) { return s.share("web", t); }, false, true},
      {"network % of a core", [](const Sample& s, const Settings& t) { return s.share("network", t); }, false, true},
      {"other % of a core", [](const Sample& s, const Settings& t) { return s.share("other", t); }, false, true},
      {"UI ms per frame", [](const Sample& s, const Settings& t) { return s.perFrame("program", t); }, false, true},
      {"web ms per frame", [](const Sample& s, const Settings& t) { return s.perFrame("web", t); }, false, true},
      {"network ms per frame", [](const Sample& s, const Settings& t) { return s.perFrame("network", t); }, false,
       true},
      {"UI PSS MiB", [](const Sample& s, const Settings&) { return mebibytes(s.uiPss); }, false, true},
      {"UI heap MiB", [](const Sample& s, const Settings&) { return mebibytes(s.uiHeap); }, false, true},
      {"px per frame", [](const Sample& s, const Settings&) { return s.pixelsPerFrame; }, true, true},
      {"gap median ms", [](const Sample& s, const Settings&) { return s.gapMedian; }, true, true},
      {"gap 95th ms", [](const Sample& s, const Settings&) { return s.gap95; }, true, true},
      {"gap max ms", [](const Sample& s, const Settings&) { return s.gapMax; }, true, true},
      {"rest: RssAnon before MiB", [](const Sample& s, const Settings&) { return mebibytes(s.restBefore.anon); }, true,
       true},
      {"rest: RssAnon after MiB", [](const Sample& s, const Settings&) { return mebibytes(s.restAfter.anon); }, true,
       true},
      {"rest: RssShmem before MiB", [](const Sample& s, const Settings&) { return mebibytes(s.restBefore.shmem); },
       true, true},
      {"rest: RssShmem after MiB", [](const Sample& s, const Settings&) { return mebibytes(s.restAfter.shmem); }, true,
       true},
      {"rest: Anon+Shmem change MiB", [](const Sample& s, const Settings&) { return mebibytes(s.restChange()); }, true,
       false},
      // Missing where the display reports no damage (Wayland).
      {"after rest: gap ms, X", [](const Sample& s, const Settings&) { return orMissing(gaps(s.outside).afterRest); },
       true, true},
      {"under way: gap ms, X", [](const Sample& s, const Settings&) { return orMissing(gaps(s.outside).underWay); },
       true, true},
      {"after rest/under way, X", [](const Sample& s, const Settings&) { return orMissing(gaps(s.outside).ratio()); },
       true, false, 2},
      {"after rest: 1st frame ms, X",
       [](const Sample& s, const Settings&) { return orMissing(gaps(s.outside).firstFrame); }, true, true},
      {"after rest: gap ms, page", [](const Sample& s, const Settings&) { return orMissing(gaps(s.inPage).afterRest); },
       true, true},
      {"under way: gap ms, page", [](const Sample& s, const Settings&) { return orMissing(gaps(s.inPage).underWay); },
       true, true},
      {"after rest/under way, page", [](const Sample& s, const Settings&) { return orMissing(gaps(s.inPage).ratio()); },
       true, false, 2},
      {"after rest: 1st frame ms, page",
       [](const Sample& s, const Settings&) { return orMissing(gaps(s.inPage).firstFrame); }, true, true},
  };
  std::printf("%s, medians of %d runs   %22s %22s   client/bare\n", name(workload), settings.runs, "bare (low-high)",
              "client (low-high)");
  for (const Figure& figure : figures) {
    if (figure.scrollOnly && workload != Workload::scroll) continue;
    // The runs that have the figure.
    std::map<Program, std::vector<double>> values;
    for (const auto& [program, runs] : samples) {
      for (const Sample& sample : runs) {
        const double value = figure.value(sample, settings);
        if (!std::isnan(value)) values[program].push_back(value);
      }
    }
    if (values[Program::bare].empty() && values[Program::client].empty()) continue;
    std::printf("  %-28s", figure.label);
    for (Program program : {Program::bare, Program::client}) {
      const auto& list = values[program];
      if (list.empty()) {
        std::printf(" %9s (%5s-%5s)", "-", "-", "-");
        continue;
      }
      const auto [low, high] = std::minmax_element(list.begin(), list.end());
      std::printf(" %9.*f (%5.*f-%5.*f)", figure.decimals, median(list), figure.decimals, *low, figure.decimals, *high);
    }
    if (figure.ratio && !values[Program::bare].empty() && !values[Program::client].empty()) {
      const double bare = median(values[Program::bare]);
      if (bare > 0) std::printf("   %.3f", median(values[Program::client]) / bare);
    }
    if (values[Program::bare].size() < samples.at(Program::bare).size() ||
        values[Program::client].size() < samples.at(Program::client).size()) {
      std::printf("   (of the runs that had the frames)");
    }
    std::printf("\n");
  }
  std::printf("  goals: page fps ratio >= 0.95, UI ms per frame ratio <= 1.0\n");
  if (workload == Workload::scroll) {
    std::printf(
        "  goals at rest (%.1f s of it) after the frames: Anon+Shmem change within 2 MiB either way, RssShmem after"
        " <= %.1f MiB (one frame of the largest monitor)\n",
        settings.rest.count(), settings.largestFrame / (1024 * 1024));
    std::printf(
        "  goal after a rest (%.1f s of it) before the wheel: longest gap between frames in the first 0.5 s"
        " after the input / longest in 0.6-1.1 s after it <= %.2f (%s)\n",
        settings.pause.count(), restGapsGoal,
        settings.x11 ? "X's damage reports of the window; the page's own frames beside it"
                     : "the page's own frames: no damage reports on Wayland");
  }
  std::fflush(stdout);
}

int usage() {
  std::fprintf(stderr,
               "usage: pelk-page-frames-bench CLIENT BARE [RUNS] [--runs N] [--only animation|scroll] [--fill] "
               "[--bare-view WxH|client] "
               "[--window SECONDS] [--warm-up SECONDS] [--wheel-rate NOTCHES] [--notches N] [--pause SECONDS] "
               "[--rest SECONDS] [--client-env NAME=VALUE] [--bare-env NAME=VALUE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  settings.environment[Program::bare] = {};
  settings.environment[Program::client] = {};
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const bool valued = i + 1 < argc;
    if (argument == "--runs" && valued) {
      settings.runs = std::atoi(argv[++i]);
    } else if (argument == "--only" && valued) {
      const std::string only = argv[++i];
      if (only != "animation" && only != "scroll") return usage();
      settings.workloads = {only == "animation" ? Workload::animation : Workload::scroll};
    } else if (argument == "--fill") {
      settings.fill = true;
    } else if (argument == "--bare-view" && valued) {
      const std::string size = argv[++i];
      int width = 0;
      int height = 0;
      if (size == "client") {
        settings.bareViewLikeClient = true;
      } else if (std::sscanf(size.c_str(), "%dx%d", &width, &height) == 2 && width > 0 && height > 0) {
        settings.bareView = std::pair(width, height);
      } else {
        return usage();
      }
    } else if (argument == "--window" && valued) {
      settings.window = Seconds(std::atof(argv[++i]));
    } else if (argument == "--warm-up" && valued) {
      settings.warmUp = Seconds(std::atof(argv[++i]));
    } else if (argument == "--wheel-rate" && valued) {
      settings.wheelRate = std::atof(argv[++i]);
    } else if (argument == "--notches" && valued) {
      settings.notches = std::atoi(argv[++i]);
    } else if (argument == "--pause" && valued) {
      settings.pause = Seconds(std::atof(argv[++i]));
    } else if (argument == "--rest" && valued) {
      settings.rest = Seconds(std::atof(argv[++i]));
    } else if (argument == "--client-env" && valued) {
      settings.environment[Program::client].emplace_back(argv[++i]);
    } else if (argument == "--bare-env" && valued) {
      settings.environment[Program::bare].emplace_back(argv[++i]);
    } else if (argument.rfind("--", 0) == 0) {
      return usage();
    } else {
      positional.push_back(argument);
    }
  }
  if (positional.size() < 2 || positional.size() > 3) return usage();
  if (positional.size() == 3) settings.runs = std::atoi(positional[2].c_str());
  if (settings.runs < 1 || settings.window.count() <= 0 || settings.warmUp.count() < 0 || settings.wheelRate <= 0 ||
      settings.notches < 0 || settings.pause.count() < 0 || settings.rest.count() < 0) {
    return usage();
  }
  settings.programs = {.client = std::filesystem::absolute(positional[0]),
                       .bare = std::filesystem::absolute(positional[1])};

  // The screen: its size (where the wheel's pointer goes, what a window fills) and its largest
  // monitor's frame.
  if (!gtk_init_check()) {
    std::fprintf(stderr, "No display: run this through scripts/headless\n");
    return 1;
  }
  GListModel* monitors = gdk_display_get_monitors(gdk_display_get_default());
  if (g_list_model_get_n_items(monitors) == 0) {
    std::fprintf(stderr, "The display has no monitor\n");
    return 1;
  }
  GdkRectangle screen{};
  for (guint index = 0; index < g_list_model_get_n_items(monitors); ++index) {
    auto* monitor = static_cast<GdkMonitor*>(g_list_model_get_item(monitors, index));
    GdkRectangle geometry{};
    gdk_monitor_get_geometry(monitor, &geometry);
    if (index == 0) screen = geometry;
    const double scale = gdk_monitor_get_scale_factor(monitor);
    settings.largestFrame = std::max(settings.largestFrame, geometry.width * scale * geometry.height * scale * 4);
    g_object_unref(monitor);
  }
  settings.screenWidth = screen.width;
  settings.screenHeight = screen.height;
  const char* x11Display = std::getenv("DISPLAY");
  settings.x11 = x11Display && *x11Display;

  fakes::FakeService service;
  desktop::LibsecretStore secrets;
  Run run{.service = service, .secrets = secrets};
  run.caches[Program::bare] = std::make_unique<CacheFolder>(Program::bare);
  run.caches[Program::client] = std::make_unique<CacheFolder>(Program::client);
  std::unique_ptr<WheelInput> wheel;
  if (std::find(settings.workloads.begin(), settings.workloads.end(), Workload::scroll) != settings.workloads.end()) {
    wheel = WheelInput::open();
    if (!wheel) return 1;
    run.wheel = wheel.get();
  }
  std::unique_ptr<ScreenFiller> filler;
  if (settings.fill) {
    filler = ScreenFiller::open(screen.width, screen.height);
    if (!filler) return 1;
    run.filler = filler.get();
  }

  printDisplay();
  std::printf(
      "screen %dx%d, %s; window %.1f s after a %.1f s warm-up; wheel %.1f notches/s, %d notches, with the UI"
      " process at rest for %.1f s before and %.1f s after\n",
      screen.width, screen.height, settings.fill ? "each window filling it" : "windows of their default size",
      settings.window.count(), settings.warmUp.count(), settings.wheelRate, settings.notches, settings.pause.count(),
      settings.rest.count());
  for (Program program : {Program::bare, Program::client}) {
    for (const std::string& item : settings.environment[program])
      std::printf("%s environment: %s\n", name(program), item.c_str());
  }
  std::printf("load average before: %.2f\n", loadAverage());
  std::fflush(stdout);
  // The client first where the bare window takes its view's size.
  for (Program program : settings.bareViewLikeClient ? std::vector{Program::client, Program::bare}
                                                     : std::vector{Program::bare, Program::client}) {
    runOnce(program, settings.workloads.front(), settings, run, false);
    if (program == Program::client && settings.bareViewLikeClient) {
      settings.bareView = pageView(service);
      if (!settings.bareView) {
        std::fprintf(stderr, "client: its page did not report its view's size\n");
        return 1;
      }
    }
  }
  if (settings.bareView && !settings.fill) {
    std::printf("bare window: its web view %dx%d%s\n", settings.bareView->first, settings.bareView->second,
                settings.bareViewLikeClient ? ", the client's" : "");
  }
  for (Workload workload : settings.workloads) {
    std::map<Program, std::vector<Sample>> samples;
    for (int index = 0; index < settings.runs; ++index) {
      for (Program program : {Program::bare, Program::client}) {
        const auto sample = runOnce(program, workload, settings, run);
        if (!sample) return 1;
        samples[program].push_back(*sample);
        std::printf("%s run %d %-6s ", name(workload), index + 1, name(program));
        printSample(*sample, workload, settings);
      }
    }
    printMedians(samples, workload, settings);
  }
  std::printf("load average after: %.2f\n", loadAverage());
  return 0;
}
