#include <gdkmm/display.h>
#include <gdkmm/frameclock.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/window.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Desktop/FrameMemory.h"
#include "Platform/Desktop/WindowRenderer.h"
#include "Tests/Platform/Desktop/OwnXServer.h"
#include "Tests/Platform/Desktop/TestMonitors.h"
#include "Tests/Platform/Desktop/XlibFrames.h"
#include "Tests/Support/Desktop/GtkTest.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/MainLoopWait.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Support/SegmentPlacement.h"
#include "Tests/Support/SysVSegments.h"

// Last: Xlib's header defines names that gtkmm's use.
#include <X11/extensions/XTest.h>
#include <gdk/x11/gdkx.h>

namespace pelk::desktop {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr std::size_t frameBytes(std::size_t monitorWidth, std::size_t monitorHeight) {
  return monitorWidth * monitorHeight * 4;
}

// A window drawn by GTK's cairo renderer on X11, whose frames go through cairo's shared memory.
class DrawnWindow {
 public:
  static constexpr int width = 1024;
  static constexpr int height = 640;

  explicit DrawnWindow(GdkDisplay* display) {
    if (display != gdk_display_get_default()) window_.set_display(Glib::wrap(display, true));
    area_.set_content_width(width);
    area_.set_content_height(height);
    area_.set_draw_func([this](const Cairo::RefPtr<Cairo::Context>& cr, int, int) {
      cr->set_source_rgb(shade_, 0.5, 1 - shade_);
      cr->paint();
    });
    window_.set_child(area_);
  }
  ~DrawnWindow() { window_.hide(); }

  Gtk::Window& window() { return window_; }

  // Shows the window and has it draw `count` frames, the whole window each.
  void drawFrames(int count) {
    window_.present();
    ASSERT_TRUE(test::iterateMainUntil([&] { return window_.get_mapped(); }));
    int painted = 0;
    sigc::connection paint = window_.get_frame_clock()->signal_paint().connect([&] { ++painted; });
    for (int frame = 0; frame < count; ++frame) {
      shade_ = frame / double(count);
      area_.queue_draw();
      EXPECT_TRUE(test::iterateMainUntil([&] { return painted > frame; })) << "no frame was drawn";
    }
    paint.disconnect();
  }

 private:
  Gtk::Window window_;
  Gtk::DrawingArea area_;
  double shade_ = 0;
};

// The frame memory's work off the main thread, held until the test runs it, on a thread of its
// own.
class HeldWork {
 public:
  core::asio::any_io_executor executor() { return context_.get_executor(); }
  // Runs the jobs handed over so far; how many ran.
  std::size_t run() {
    std::size_t ran = 0;
    std::thread([&] { ran = context_.run(); }).join();
    context_.restart();
    return ran;
  }

 private:
  boost::asio::io_context context_;
};

// The bytes of a DrawnWindow's frame.
constexpr std::size_t windowBytes = std::size_t{DrawnWindow::width} * DrawnWindow::height * 4;

class FrameMemoryTest : public test::GtkTest {
 protected:
  void SetUp() override {
    GtkTest::SetUp();
    display_ = gdk_display_get_default();
    // Windows realized from now on draw with cairo, as where GL could only be drawn in software.
    WindowRenderer::apply(display_, WindowRenderer::System{.graphicsDevice = false});
    window_.emplace(display_);
  }

  void TearDown() override {
    window_.reset();
    g_object_set_data(G_OBJECT(display_), "gsk-renderer", nullptr);
    GtkTest::TearDown();
  }

  void advance(core::Duration by) {
    test::runMain([this, by]() -> core::awaitable<void> { co_await clock_->advance(by); });
  }

  // The bytes of `memory`'s pool resident now.
  static std::size_t resident(const FrameMemory& memory) { return test::residentBytes(memory.pool()->segment()); }
  // The bytes of `memory`'s pool this process maps now: what its restores populated, and not what
  // the X server maps again beside them.
  static std::size_t mapped(const FrameMemory& memory) {
    std::size_t bytes = 0;
    for (const test::SysVSegment& segment : test::sysVSegments(getpid())) {
      if (segment.address == reinterpret_cast<std::uintptr_t>(memory.pool()->segment().data())) {
        bytes += segment.residentBytes;
      }
    }
    return bytes;
  }

  // Has the window draw `frames` frames and rest, after which none of the pool's pages is resident.
  void drawThenRest(const FrameMemory& memory, int frames = 5) {
    window_->drawFrames(frames);
    ASSERT_NE(memory.pool(), nullptr) << "no pool while the window draws";
    advance(WindowRest::restPeriod);
    ASSERT_EQ(resident(memory), 0u) << "bytes of the pool resident at rest";
  }

  // Runs one cycle of `window`'s frame clock that paints nothing (a tick, layout alone).
  static void frameWithoutPaint(Gtk::Window& window) {
    const Glib::RefPtr<Gdk::FrameClock> frameClock = window.get_frame_clock();
    bool updated = false;
    int painted = 0;
    sigc::connection update = frameClock->signal_update().connect([&] { updated = true; });
    sigc::connection paint = frameClock->signal_paint().connect([&] { ++painted; });
    frameClock->request_phase(Gdk::FrameClock::Phase::UPDATE);
    EXPECT_TRUE(test::iterateMainUntil([&] { return updated; })) << "the frame clock never ran";
    update.disconnect();
    paint.disconnect();
    EXPECT_EQ(painted, 0) << "the frame without paint painted";
  }

  // Moves the pointer, through the X server as a mouse would, to `x`, `y` inside `window`.
  static void movePointerInto(Gtk::Window& window, int x, int y) {
    Display* xdisplay = gdk_x11_display_get_xdisplay(window.get_display()->gobj());
    int rootX = 0;
    int rootY = 0;
    Window child = 0;
    XTranslateCoordinates(xdisplay, gdk_x11_surface_get_xid(window.get_surface()->gobj()), DefaultRootWindow(xdisplay),
                          x, y, &rootX, &rootY, &child);
    ASSERT_TRUE(XTestFakeMotionEvent(xdisplay, -1, rootX, rootY, CurrentTime));
    XFlush(xdisplay);
  }

  // Moves the pointer to `x`, `y` inside `window`, and waits for the motion to have reached it,
  // the frame memory first.
  static void inputReaches(Gtk::Window& window, int x, int y) {
    bool moved = false;
    const auto input = Gtk::EventControllerMotion::create();
    input->signal_motion().connect([&](double, double) { moved = true; });
    window.add_controller(input);
    movePointerInto(window, x, y);
    EXPECT_TRUE(test::iterateMainUntil([&] { return moved; })) << "the pointer's motion never reached the window";
    window.remove_controller(input);
  }

  GdkDisplay* display_ = nullptr;
  const std::shared_ptr<test::ManualClock> clock_ = std::make_shared<test::ManualClock>();
  std::optional<DrawnWindow> window_;
};

// The pool is made once, at the first frame; at rest its pages go back and it stays, so the first
// frame after the rest makes none.
TEST_F(FrameMemoryTest, ThePoolIsMadeOnceAndItsPagesGoBackWhenTheWindowsRest) {
  constexpr long slackKiB = 256;
  FrameMemory memory(display_, FrameMemory::Keeps{.xlibPool = true}, clock_);
  ASSERT_TRUE(memory.keeps().xlibPool) << "the display is not X11's";
  EXPECT_FALSE(memory.keeps().heap);
  memory.watch(window_->window());
  const long before = test::residentSharedMemoryKiB();
  EXPECT_EQ(memory.pool(), nullptr) << "a pool before any frame";

  window_->drawFrames(5);
  ASSERT_NE(memory.pool(), nullptr) << "no pool while the window draws";
  // The headless wrapper's screen: 1280 x 800.
  EXPECT_EQ(memory.pool()->frameBytes(), frameBytes(1280, 800)) << "the largest monitor's frame";
  EXPECT_GE(test::residentBytes(memory.pool()->segment()), windowBytes) << "bytes of the pool the frames use";

  advance(WindowRest::restPeriod);
  ASSERT_NE(memory.pool(), nullptr) << "the pool let go at rest";
  EXPECT_EQ(test::residentBytes(memory.pool()->segment()), 0u) << "bytes of the pool resident at rest";
  EXPECT_LT(test::residentSharedMemoryKiB() - before, slackKiB) << "KiB of shared memory left resident at rest";

  window_->drawFrames(3);
  EXPECT_EQ(memory.poolsMade(), 1u) << "pools made, the first frame after the rest's included";
  EXPECT_GE(test::residentBytes(memory.pool()->segment()), windowBytes) << "bytes of the pool the frames use";
}

// The pages the frames used are made resident again, off the main thread, as the windows resume
// after a rest: here from a frame that starts by itself. A frame clock that runs without painting
// (a tick, layout alone) has them restored as well, and given back at the next rest; after that,
// such frames restore nothing until one paints, or a window that ticks now and then would have
// them restored and given back at every tick.
TEST_F(FrameMemoryTest, ThePagesTheFramesUsedAreResidentAgainWhenTheWindowsResume) {
  FrameMemory memory(display_, FrameMemory::Keeps{.xlibPool = true}, clock_);
  ASSERT_TRUE(memory.keeps().xlibPool) << "the display is not X11's";
  memory.watch(window_->window());
  // Once the work off the main thread has reported back.
  const auto restored = [&] {
    EXPECT_TRUE(test::iterateMainUntil([&] { return memory.idle(); })) << "the restore never reported back";
    return resident(memory);
  };

  ASSERT_NO_FATAL_FAILURE(drawThenRest(memory));
  frameWithoutPaint(window_->window());
  EXPECT_GE(restored(), windowBytes) << "bytes of the pool resident again before a frame painted";
  advance(WindowRest::restPeriod);
  EXPECT_EQ(resident(memory), 0u) << "bytes of the pool resident at the rest after a frame without paint";
  frameWithoutPaint(window_->window());
  EXPECT_EQ(restored(), 0u) << "bytes restored again, though the last ones went unused";
  advance(WindowRest::restPeriod);

  ASSERT_NO_FATAL_FAILURE(drawThenRest(memory, 3));
  frameWithoutPaint(window_->window());
  EXPECT_GE(restored(), windowBytes) << "bytes of the pool resident again once frames painted";
  EXPECT_EQ(memory.poolsMade(), 1u);
}

// The pointer moving into a window after a rest has the pages the frames used made resident
// again before any frame paints: the frame the input leads to is still to come. Input restores
// them after a rest that followed no painted frame too, where a frame that starts by itself does
// not.
TEST_F(FrameMemoryTest, InputHasThePagesResidentAgainBeforeAnyFrame) {
  FrameMemory memory(display_, FrameMemory::Keeps{.xlibPool = true}, clock_);
  ASSERT_TRUE(memory.keeps().xlibPool) << "the display is not X11's";
  memory.watch(window_->window());
  ASSERT_NO_FATAL_FAILURE(drawThenRest(memory));
  int painted = 0;
  sigc::connection paint = window_->window().get_frame_clock()->signal_paint().connect([&] { ++painted; });

  movePointerInto(window_->window(), 10, 10);
  EXPECT_TRUE(test::iterateMainUntil([&] { return memory.idle() && resident(memory) >= windowBytes; }))
      << "bytes of the pool resident after the pointer moved in: " << resident(memory);
  // And mapped in the X server again, which the frame would otherwise wait for.
  EXPECT_GE(test::mappedByServer(gdk_x11_display_get_xdisplay(display_), memory.pool()->segment()), windowBytes)
      << "bytes of the pool the X server maps again";
  EXPECT_EQ(painted, 0) << "frames painted";
  advance(WindowRest::restPeriod);
  ASSERT_EQ(resident(memory), 0u) << "bytes of the pool resident at the rest after input that painted nothing";

  movePointerInto(window_->window(), 20, 20);
  EXPECT_TRUE(test::iterateMainUntil([&] { return memory.idle() && resident(memory) >= windowBytes; }))
      << "bytes of the pool resident after the pointer moved again: " << resident(memory);
  EXPECT_EQ(painted, 0) << "frames painted";
  paint.disconnect();
  advance(WindowRest::restPeriod);
}

// A rest that comes while a restore runs off the main thread gives back once the restore has
// reported back: given back first, the pages would be made resident again under the rest. Input
// that comes while such a rest waits has the pages restored once the rest has given them back:
// restored first, or beside the restore that runs, they would go back with the rest.
TEST_F(FrameMemoryTest, ARestWhileARestoreRunsGivesBackOnceTheRestoreHasRun) {
  HeldWork work;
  FrameMemory memory(display_, gdk_display_get_monitors(display_), FrameMemory::Keeps{.xlibPool = true}, clock_,
                     work.executor());
  ASSERT_TRUE(memory.keeps().xlibPool) << "the display is not X11's";
  memory.watch(window_->window());
  ASSERT_NO_FATAL_FAILURE(drawThenRest(memory));

  frameWithoutPaint(window_->window());
  EXPECT_FALSE(memory.idle()) << "no restore handed off the main thread";
  advance(WindowRest::restPeriod);
  ASSERT_GT(work.run(), 0u) << "jobs of the restore";
  EXPECT_GE(resident(memory), windowBytes) << "bytes of the pool the restore made resident";
  EXPECT_TRUE(test::iterateMainUntil([&] { return memory.idle(); })) << "the restore never reported back";
  EXPECT_EQ(resident(memory), 0u) << "bytes of the pool resident at the rest that came while the restore ran";

  // Input restores what that rest gave back; the next rest comes while it runs, and input with it.
  ASSERT_NO_FATAL_FAILURE(inputReaches(window_->window(), 31, 33));
  ASSERT_FALSE(memory.idle()) << "no restore handed off the main thread";
  advance(WindowRest::restPeriod);
  ASSERT_NO_FATAL_FAILURE(inputReaches(window_->window(), 37, 41));
  ASSERT_GT(work.run(), 0u) << "jobs of the restore";
  test::settleMainLoop();
  // The X server maps them again at once, beside the restore still to run.
  EXPECT_EQ(mapped(memory), 0u) << "bytes of the pool this process maps once the rest gave them back";
  ASSERT_GT(work.run(), 0u) << "jobs of the restore the input that came meanwhile asked for";
  EXPECT_TRUE(test::iterateMainUntil([&] { return memory.idle(); })) << "the restore never reported back";
  EXPECT_GE(resident(memory), windowBytes) << "bytes of the pool resident again after that input";
}

// Where the heap is kept (glibc's allocator, not a sanitizer's), a resume that comes while the
// heap's free memory is given back off the main thread restores once that has reported what it
// gave: a restore beside it would grow the heap's top for it to trim.
TEST_F(FrameMemoryTest, AResumeWhileTheHeapIsGivenBackRestoresOnceThatHasRun) {
  HeldWork work;
  FrameMemory memory(display_, gdk_display_get_monitors(display_), FrameMemory::Keeps{.heap = true, .xlibPool = true},
                     clock_, work.executor());
  // A sanitizer's allocator takes no limits, and then nothing of the heap's is given back or
  // restored: the plain build's run has it.
  if (!memory.keeps().heap) return;
  memory.watch(window_->window());
  window_->drawFrames(5);
  // The pool's pages go back at once, the heap's free memory once `work` runs.
  advance(WindowRest::restPeriod);
  frameWithoutPaint(window_->window());
  EXPECT_EQ(work.run(), 1u) << "jobs run: the heap given back, and nothing beside it";
  // Its report: the restore follows.
  test::settleMainLoop();
  EXPECT_GT(work.run(), 0u) << "jobs of the restore once the heap's giving back reported";
  EXPECT_TRUE(test::iterateMainUntil([&] { return memory.idle(); })) << "the restore never reported back";
  EXPECT_GE(resident(memory), windowBytes) << "bytes of the pool restored";
}

// A pool whose pages a restore populates off the main thread stays, its segment mapped, until the
// restore has reported back, whether the monitors change meanwhile (the pool for them is made once
// it has) or the frame memory goes: let go under it, the segment would be unmapped while the
// restore populates it, and whatever the system maps there next made resident.
TEST_F(FrameMemoryTest, APoolIsLetGoOnlyOnceTheRestorePopulatingItHasReportedBack) {
  HeldWork work;
  GListStore* monitors = g_list_store_new(G_TYPE_OBJECT);
  test::addMonitor(monitors, test::testMonitor(1280, 800));
  const std::byte* at = nullptr;
  std::optional<unsigned long> segment;
  {
    FrameMemory memory(display_, G_LIST_MODEL(monitors), FrameMemory::Keeps{.xlibPool = true}, clock_, work.executor());
    ASSERT_TRUE(memory.keeps().xlibPool) << "the display is not X11's";
    memory.watch(window_->window());
    // A restore to run, its pool's segment mapped.
    const auto restoreHeld = [&] {
      ASSERT_NO_FATAL_FAILURE(drawThenRest(memory, 3));
      at = memory.pool()->segment().data();
      segment = test::sharedSegmentAt(at);
      ASSERT_TRUE(segment) << "the pool's segment is not mapped";
      frameWithoutPaint(window_->window());
      ASSERT_FALSE(memory.idle()) << "no restore handed off the main thread";
    };

    ASSERT_NO_FATAL_FAILURE(restoreHeld());
    test::addMonitor(monitors, test::testMonitor(1920, 1080));
    test::settleMainLoop();
    EXPECT_EQ(memory.poolsMade(), 1u) << "pools made while a restore was to populate the first";
    EXPECT_EQ(test::sharedSegmentAt(at), segment) << "the segment unmapped while a restore was to populate it";
    ASSERT_GT(work.run(), 0u);
    EXPECT_TRUE(test::iterateMainUntil([&] { return memory.idle(); })) << "the restore never reported back";
    test::settleMainLoop();
    EXPECT_EQ(memory.poolsMade(), 2u) << "pools made once the restore reported back";
    ASSERT_NE(memory.pool(), nullptr);
    EXPECT_EQ(memory.pool()->frameBytes(), frameBytes(1920, 1080));
    EXPECT_NE(test::sharedSegmentAt(at), segment) << "the first pool's segment still mapped once it was let go";

    ASSERT_NO_FATAL_FAILURE(restoreHeld());
  }
  EXPECT_EQ(test::sharedSegmentAt(at), segment)
      << "the segment unmapped, with the frame memory, while a restore was to populate it";
  ASSERT_GT(work.run(), 0u);
  test::settleMainLoop();
  EXPECT_NE(test::sharedSegmentAt(at), segment) << "the segment still mapped once the restore reported back";
  g_object_unref(monitors);
}

// Monitors plugged in or given another scale: the pool is made again for the new largest frame at
// once, whether the window draws or rests, and the frames after use its blocks. Unless its blocks
// are the same size.
TEST_F(FrameMemoryTest, ThePoolFollowsTheLargestMonitor) {
  GListStore* monitors = g_list_store_new(G_TYPE_OBJECT);
  test::addMonitor(monitors, test::testMonitor(1280, 800));
  FrameMemory memory(display_, G_LIST_MODEL(monitors), FrameMemory::Keeps{.xlibPool = true}, clock_);
  ASSERT_TRUE(memory.keeps().xlibPool) << "the display is not X11's";
  memory.watch(window_->window());
  // The pool's blocks (each the first power of two above a frame of the largest monitor), as
  // cairo made them and as the frames drawn next use them.
  const auto expectFramesUseBlocksOf = [&](std::size_t bytes, const char* when) {
    SCOPED_TRACE(when);
    test::settleMainLoop();
    ASSERT_NE(memory.pool(), nullptr);
    EXPECT_EQ(memory.pool()->frameBytes(), bytes);
    EXPECT_EQ(memory.pool()->segment().size(), 8 * XlibFramePool::blockFor(bytes)) << "the pool's segment";
    window_->drawFrames(2);
    EXPECT_GE(resident(memory), windowBytes) << "bytes of the pool the frames use";
  };

  window_->drawFrames(2);
  expectFramesUseBlocksOf(frameBytes(1280, 800), "at the first frame");
  test::addMonitor(monitors, test::testMonitor(1920, 1080));
  expectFramesUseBlocksOf(frameBytes(1920, 1080), "a larger monitor plugged in");
  // A burst of changes makes one pool, for the monitors as they are at its end.
  g_object_set(test::monitorAt(monitors, 1), "scale-factor", 2, nullptr);
  g_object_set(test::monitorAt(monitors, 1), "scale-factor", 1, nullptr);
  g_object_set(test::monitorAt(monitors, 0), "scale-factor", 2, nullptr);
  expectFramesUseBlocksOf(frameBytes(2560, 1600), "a monitor's scale changed");
  EXPECT_EQ(memory.poolsMade(), 3u);

  advance(WindowRest::restPeriod);
  g_list_store_remove(monitors, 0);
  test::settleMainLoop();
  ASSERT_NE(memory.pool(), nullptr) << "no pool made for the monitors as they are at rest";
  EXPECT_EQ(test::residentBytes(memory.pool()->segment()), 0u) << "bytes of the pool resident at rest";
  expectFramesUseBlocksOf(frameBytes(1920, 1080), "a monitor removed at rest");
  // 1600 x 1200 takes blocks of the same 8 MiB.
  const GdkRectangle smaller{0, 0, 1600, 1200};
  g_object_set(test::monitorAt(monitors, 0), "geometry", &smaller, nullptr);
  test::settleMainLoop();
  ASSERT_NE(memory.pool(), nullptr);
  EXPECT_EQ(memory.pool()->frameBytes(), frameBytes(1920, 1080));
  EXPECT_EQ(memory.poolsMade(), 4u) << "a pool made again for blocks of the same size";
  g_object_unref(monitors);
}

// Servers that refuse the pool: one short of address space (it cannot attach a segment of 2 GiB,
// eight blocks for a frame of 8192 x 4320, nor one of 1 GiB) and one without shared memory. The
// window draws on, one line says why there is no pool, and no pool of that size or larger is asked
// for again; a smaller one is, where the server may take it. Where a pool served when larger blocks
// are refused, one of its blocks' size serves on.
// cairo is never asked for a pool the server refuses: where its segment lies off its blocks'
// alignment, as this process places it here, cairo would keep that pool, and the next frame through
// it would get an X error, which ends the process. So no segment the server refuses stays attached
// here, before any frame could use one.
TEST_F(FrameMemoryTest, WhereTheServerRefusesThePoolTheWindowsDrawWithoutIt) {
  constexpr std::size_t refusedBytes = std::size_t{1} << 30;
  const test::PlacedSegments placed(test::SegmentPlacement::offItsAlignment);
  const auto expectNoRefusedSegment = [](const char* when) {
    std::vector<test::SysVSegment> segments = test::sysVSegments(getpid());
    std::erase_if(segments, [](const test::SysVSegment& segment) { return segment.bytes < refusedBytes; });
    EXPECT_TRUE(segments.empty()) << "segments the server refuses attached " << when << ": "
                                  << test::describe(segments);
  };
  struct Case {
    const char* server;
    test::OwnXServer::Options options;
    const char* logged;
    bool smallerKept;
  };
  for (const Case& c : std::vector<Case>{
           {"short of address space",
            {.addressSpaceKiB = 1024 * 1024},
            "refused shared memory for frames of up to 141557760 bytes (error 10)",
            true},
           {"without MIT-SHM", {.arguments = {"-extension", "MIT-SHM"}}, "offers no shared memory for frames", false},
       }) {
    SCOPED_TRACE(c.server);
    test::OwnXServer server(c.options);
    ASSERT_TRUE(server.started()) << server.error();
    GdkDisplay* display = gdk_display_open(server.name().c_str());
    ASSERT_NE(display, nullptr);
    WindowRenderer::apply(display, WindowRenderer::System{.graphicsDevice = false});
    {
      test::LogCapture log;
      GListStore* monitors = g_list_store_new(G_TYPE_OBJECT);
      test::addMonitor(monitors, test::testMonitor(8192, 4320));
      FrameMemory memory(display, G_LIST_MODEL(monitors), FrameMemory::Keeps{.xlibPool = true}, clock_);
      DrawnWindow window(display);
      memory.watch(window.window());
      window.drawFrames(1);
      expectNoRefusedSegment("after the first frame");
      window.drawFrames(2);
      EXPECT_EQ(memory.pool(), nullptr);
      advance(WindowRest::restPeriod);
      window.drawFrames(3);
      EXPECT_EQ(memory.pool(), nullptr);
      const GdkRectangle larger{0, 0, 16384, 8640};
      g_object_set(test::monitorAt(monitors, 0), "geometry", &larger, nullptr);
      test::settleMainLoop();
      EXPECT_EQ(memory.poolsMade(), 1u) << "pools asked for, one of larger blocks included";
      EXPECT_THAT(log.messages("FrameMemory"), ElementsAre(HasSubstr(c.logged)));
      const GdkRectangle smaller{0, 0, 1280, 800};
      g_object_set(test::monitorAt(monitors, 0), "geometry", &smaller, nullptr);
      test::settleMainLoop();
      EXPECT_EQ(memory.pool() != nullptr, c.smallerKept) << "a pool for a smaller monitor";
      window.drawFrames(3);
      // Blocks of 128 MiB, in a segment of 1 GiB: not asked for before, and refused too. Then
      // blocks that were refused before.
      for (const GdkRectangle larger : {GdkRectangle{0, 0, 4096, 4320}, GdkRectangle{0, 0, 8192, 4320}}) {
        g_object_set(test::monitorAt(monitors, 0), "geometry", &larger, nullptr);
        test::settleMainLoop();
        expectNoRefusedSegment("once larger blocks were asked for");
        EXPECT_EQ(memory.pool() != nullptr, c.smallerKept) << "a pool once larger blocks were refused";
        if (memory.pool()) {
          EXPECT_EQ(memory.pool()->frameBytes(), frameBytes(1280, 800));
        }
        window.drawFrames(3);
      }
      if (c.smallerKept) {
        EXPECT_EQ(memory.poolsMade(), 4u) << "pools asked for, the smaller one made again included";
        EXPECT_THAT(log.messages("FrameMemory"),
                    ElementsAre(HasSubstr(c.logged), HasSubstr("frames of up to 70778880 bytes")));
      } else {
        EXPECT_EQ(memory.poolsMade(), 1u);
        EXPECT_THAT(log.messages("FrameMemory"), ElementsAre(HasSubstr(c.logged)));
      }
      g_object_unref(monitors);
    }
    gdk_display_close(display);
  }
}

}  // namespace
}  // namespace pelk::desktop
