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
// page's scroll position. Once its first frame has run it asks for "/bench-ready" (its start as
// the service sees it, from which the bench counts the frames' times), and again whenever its view
// changes size (before the measured window that only moves the frames' times; within it the run
// fails). The measured window starts after a warm-up (1 s) and lasts 5 s by default; the page asks
// for "/bench-over" from its start, the service holds the answer until the bench has read what it
// reads, and then the page posts what it saw to "/bench-frames". The bench reads each process's
// processor time (utime + stime from /proc: the program's own "UI" process, WebKit's web
// processes, its network process) at the window's start and end, and the UI process's PSS and heap
// (its anonymous memory) at its end. PSS shares each library's pages among the processes that map
// it, so other programs using GTK and WebKit at the time lower it; the heap is the steadier figure.
//
// The rest figure, for scrolling: what the frames leave with the UI process at rest, as
// /proc/PID/status counts it (RssAnon: its heap, thread stacks; RssShmem: the shared memory it has
// touched, X11 and Wayland frames shared with the display server). Read once before the frames,
// the page loaded and the UI process at rest for 2.5 s (--rest; RestWatch: at most 2% of a core
// over that time), long enough for what the start itself drew to be given back (the client gives
// free heap back 1 s after its windows stop drawing); the warm-up and the wheel start then. Read
// once more when the UI process has rested as long after the wheel's last notch: 2.5 s after the
// frames stop. A process that does not come to rest within 30 s is read all the same and the run
// says so.
//
// Per run, and as medians per program with the client/bare ratios: the page's frames per second,
// each process's processor time as a share of one core and per page frame, the UI process's memory;
// for scrolling also the pixels the page moved per frame and the gaps between frames
// (median, 95th percentile, largest), the wheel events the page got (none: the pointer missed
// the view), and the rest figure: RssAnon and RssShmem before and after, and the change of the two
// together. The goals of the page's smoothness: client/bare fps at least 0.95, the UI process's
// processor time per page frame at most the bare window's. The goals at rest: the change within
// 2 MiB either way, and RssShmem after at most one frame of the largest monitor (its width x
// height x 4 bytes in device pixels: 31.6 MiB at 3840x2160).
//
// The programs start as bench-app-start starts them (ProgramStart.h): the client with the "local"
// backend against the fake service, its tokens in the Secret Service and fresh configuration
// folders, the bare window with fresh folders too; each keeps its cache folder from start to start
// (one unmeasured start of each fills it first). The two alternate run by run. By default both
// windows are 1024 x 640 on the headless screen (1280 x 800): the client's main window takes four
// fifths of the screen by default, the bare window is made that size; the client's window also
// holds its header bar, menu bar and border, so its page's view is smaller. With --fill each
// program's window fills the screen (ScreenFiller: moved and resized on X, where scripts/headless
// runs no window manager; maximized by mutter's keyboard shortcut on Wayland) once its page is
// ready, and the run goes on once the page has the new size: for large screens, `scripts/headless
// --screen 3840x2160`. Each run prints the page's view size: with --fill the bare window's is the
// screen's on X (less the title bar GTK draws on Wayland), the client's less its header bar, menu
// bar and border.
//
// Options: RUNS (or --runs N; 5 by default) runs of each program per workload; --only
// animation|scroll; --fill; --window SECONDS (5) and --warm-up SECONDS (1); --wheel-rate NOTCHES
// (per second, 10); --notches N (300); --rest SECONDS (2.5); --client-env NAME=VALUE and
// --bare-env NAME=VALUE (repeatable) add a variable to that program's environment
// (GSK_RENDERER=gl, MALLOC_TOP_PAD_=8388608, say).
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
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Desktop/LibsecretStore.h"
#include "Tests/Fakes/FakeService.h"
#include "bench/ProcessTreeMemory.h"
#include "bench/ProcessTreeTimes.h"
#include "bench/ProgramStart.h"
#include "bench/RestWatch.h"
#include "bench/ScreenFiller.h"
#include "bench/WheelInput.h"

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
// the web application does; notes the time and scroll position of each frame; reports its start
// once its first frame has run and again whenever its view changes size (the window made to fill
// the screen), and what it saw once the host answers "/bench-over" (held until the measured
// window is over).
constexpr const char* frameRecorder = R"js(
window.__PELK_BRIDGE__ = { receiveFromNative() {} };
window.webkit?.messageHandlers?.pelkBridge?.postMessage({type: 'bridgeReady'});
const frames = [];
let wheels = 0;
let start = 0;
addEventListener('wheel', () => { ++wheels; }, {passive: true});
function frame(time) {
  frames.push([time, window.scrollY]);
  requestAnimationFrame(frame);
}
function ready() {
  start = performance.now();
  fetch('/bench-ready', {cache: 'no-store'}).catch(() => {});
}
addEventListener('resize', ready);
requestAnimationFrame((time) => {
  ready();
  frame(time);
  fetch('/bench-over', {cache: 'no-store'}).then(() => {
    const report = {start, frames, wheels, view: [innerWidth, innerHeight],
                    scrollMax: document.documentElement.scrollHeight - innerHeight};
    return fetch('/bench-frames', {method: 'POST', cache: 'no-store', headers: {'Content-Type': 'application/json'},
                                   body: JSON.stringify(report)});
  }).catch(() => {});
});
)js";

// The parts of a workload's page: its style sheet, its body, and the script that fills it.
struct Page {
  const char* style;
  const char* body;
  const char* script;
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
)js"};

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
  // How long the UI process rests before the scroll's frames and after them, when the rest figure
  // is read (RestWatch.h).
  Seconds rest{2.5};
  // Each program's window made to fill the screen.
  bool fill = false;
  std::map<Program, std::vector<std::string>> environment;
  // The screen, where the wheel's pointer goes (its centre) and which a window fills.
  int screenWidth = 0;
  int screenHeight = 0;
  // One frame of the largest monitor, in bytes (its device pixels, 4 bytes each).
  double largestFrame = 0;
};

std::string pageFor(Workload workload) {
  const Page& page = workload == Workload::animation ? animationPage : scrollPage;
  return std::string("<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>Pelk</title>\n<style>") +
         page.style + "</style>\n</head>\n<body>" + page.body + "<script>" + page.script + frameRecorder +
         "</script>\n</body>\n</html>\n";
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
  long uiPss = 0;  // KiB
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
  const double from = report.at("start").get<double>() +
                      std::chrono::duration<double, std::milli>(windowAfterStart).count();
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
                       fakes::ScriptedReply::text(200, pageFor(workload), "text/html; charset=utf-8"));
  run.service.setReply("GET", overPath, fakes::ScriptedReply::stalled());
  run.service.setReply("POST", framesPath, fakes::ScriptedReply::text(204, ""));
  const std::vector<std::string> environment =
      environmentFor(folder, *run.caches.at(program), settings.environment.at(program));
  run.service.clearRequests();
  const pid_t child = spawn(commandLine(program, settings.programs, run.service), environment);
  const auto fail = [&](const char* what) {
    std::fprintf(stderr, "%s: %s\n", name(program), what);
    endTree(child);
    return std::optional<Sample>();
  };

  if (!waitForRequests(run.service, "GET", readyPath, 1, child, startLimit)) return fail("the page did not become ready");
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
  // Waits until the UI process has rested for the settings' rest (up to restLimit), watching the
  // page's starts meanwhile; whether it rested.
  const auto rest = [&] {
    RestWatch watch(child, settings.rest);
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
  if (scrolling) {
    sample.restedBefore = rest();
    sample.restBefore = Resident::of(child);
  }
  restarted();
  const auto windowStart = Clock::now() + std::chrono::duration_cast<Clock::duration>(settings.warmUp);
  const auto windowEnd = windowStart + std::chrono::duration_cast<Clock::duration>(settings.window);
  const auto notchEvery = std::chrono::duration_cast<Clock::duration>(Seconds(1.0 / settings.wheelRate));
  auto nextNotch = Clock::now();
  int notches = 0;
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
  if (scrolling) {
    sample.restedAfter = rest();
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

void printSample(const Sample& sample, Workload workload, const Settings& settings) {
  std::printf("%6.1f fps | %% of a core: UI %5.1f, web %5.1f, network %4.1f, other %4.1f | ms per frame: UI %5.1f, web %5.1f"
              " | UI PSS %7ld KiB, heap %7ld KiB | view %dx%d",
              sample.fps, sample.share("program", settings), sample.share("web", settings),
              sample.share("network", settings), sample.share("other", settings), sample.perFrame("program", settings),
              sample.perFrame("web", settings), sample.uiPss, sample.uiHeap, sample.viewWidth, sample.viewHeight);
  if (workload == Workload::scroll) {
    std::printf(" | %5.1f px/frame, gaps %.1f/%.1f/%.1f ms, %d wheel events%s", sample.pixelsPerFrame, sample.gapMedian,
                sample.gap95, sample.gapMax, sample.wheels,
                sample.wheels == 0 ? " (THE WHEEL MISSED THE PAGE)" : sample.reachedEnd ? " (reached the end)" : "");
    std::printf(" | at rest, before -> after: RssAnon %.1f -> %.1f MiB, RssShmem %.1f -> %.1f MiB, together %+.1f MiB%s%s",
                mebibytes(sample.restBefore.anon), mebibytes(sample.restAfter.anon), mebibytes(sample.restBefore.shmem),
                mebibytes(sample.restAfter.shmem), mebibytes(sample.restChange()),
                sample.restedBefore ? "" : " (NO REST BEFORE)", sample.restedAfter ? "" : " (NO REST AFTER)");
  }
  std::printf("\n");
  std::fflush(stdout);
}

// The medians of each figure per program, their spread (lowest-highest) and the client/bare ratio.
void printMedians(const std::map<Program, std::vector<Sample>>& samples, Workload workload, const Settings& settings) {
  struct Figure {
    const char* label;
    double (*value)(const Sample&, const Settings&);
    bool scrollOnly;
    bool ratio;  // whether client/bare means anything (not for a change, which may be 0 or below)
  };
  const Figure figures[] = {
      {"page fps", [](const Sample& s, const Settings&) { return s.fps; }, false, true},
      {"UI % of a core", [](const Sample& s, const Settings& t) { return s.share("program", t); }, false, true},
      {"web % of a core", [](const Sample& s, const Settings& t) { return s.share("web", t); }, false, true},
      {"network % of a core", [](const Sample& s, const Settings& t) { return s.share("network", t); }, false, true},
      {"other % of a core", [](const Sample& s, const Settings& t) { return s.share("other", t); }, false, true},
      {"UI ms per frame", [](const Sample& s, const Settings& t) { return s.perFrame("program", t); }, false, true},
      {"web ms per frame", [](const Sample& s, const Settings& t) { return s.perFrame("web", t); }, false, true},
      {"network ms per frame", [](const Sample& s, const Settings& t) { return s.perFrame("network", t); }, false, true},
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
  };
  std::printf("%s, medians of %d runs   %22s %22s   client/bare\n", name(workload), settings.runs, "bare (low-high)",
              "client (low-high)");
  for (const Figure& figure : figures) {
    if (figure.scrollOnly && workload != Workload::scroll) continue;
    std::map<Program, std::vector<double>> values;
    for (const auto& [program, runs] : samples) {
      for (const Sample& sample : runs) values[program].push_back(figure.value(sample, settings));
    }
    std::printf("  %-28s", figure.label);
    for (Program program : {Program::bare, Program::client}) {
      const auto& list = values[program];
      const auto [low, high] = std::minmax_element(list.begin(), list.end());
      std::printf(" %9.1f (%5.1f-%5.1f)", median(list), *low, *high);
    }
    const double bare = median(values[Program::bare]);
    if (figure.ratio && bare > 0) std::printf("   %.3f", median(values[Program::client]) / bare);
    std::printf("\n");
  }
  std::printf("  goals: page fps ratio >= 0.95, UI ms per frame ratio <= 1.0\n");
  if (workload == Workload::scroll) {
    std::printf("  goals at rest (%.1f s of it) after the frames: Anon+Shmem change within 2 MiB either way, RssShmem after"
                " <= %.1f MiB (one frame of the largest monitor)\n",
                settings.rest.count(), settings.largestFrame / (1024 * 1024));
  }
  std::fflush(stdout);
}

int usage() {
  std::fprintf(stderr,
               "usage: pelk-page-frames-bench CLIENT BARE [RUNS] [--runs N] [--only animation|scroll] [--fill] "
               "[--window SECONDS] [--warm-up SECONDS] [--wheel-rate NOTCHES] [--notches N] [--rest SECONDS] "
               "[--client-env NAME=VALUE] [--bare-env NAME=VALUE]\n");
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
    } else if (argument == "--window" && valued) {
      settings.window = Seconds(std::atof(argv[++i]));
    } else if (argument == "--warm-up" && valued) {
      settings.warmUp = Seconds(std::atof(argv[++i]));
    } else if (argument == "--wheel-rate" && valued) {
      settings.wheelRate = std::atof(argv[++i]);
    } else if (argument == "--notches" && valued) {
      settings.notches = std::atoi(argv[++i]);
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
      settings.notches < 0 || settings.rest.count() < 0) {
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
  std::printf("screen %dx%d, %s; window %.1f s after a %.1f s warm-up; wheel %.1f notches/s, %d notches, with the UI"
              " process at rest for %.1f s before and after\n",
              screen.width, screen.height, settings.fill ? "each window filling it" : "windows of their default size",
              settings.window.count(), settings.warmUp.count(), settings.wheelRate, settings.notches,
              settings.rest.count());
  for (Program program : {Program::bare, Program::client}) {
    for (const std::string& item : settings.environment[program]) std::printf("%s environment: %s\n", name(program), item.c_str());
  }
  std::printf("load average before: %.2f\n", loadAverage());
  std::fflush(stdout);
  for (Program program : {Program::bare, Program::client}) {
    runOnce(program, settings.workloads.front(), settings, run, false);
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
