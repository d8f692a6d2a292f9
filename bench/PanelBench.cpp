// The tray panel's frame time against a bare GTK list of the same records, side by side in one
// run, in real time.
//
// Two windows on one display: the panel (MenuBarView over a model that is not started, as the
// view tests make it) and a bare Gtk::ListView (a Gtk::StringList and a SignalListItemFactory,
// one label a row). Each is fed 100 spaces (half of them live, with a session each) and 100
// share items (three reactions each): the panel through the model's published fields, the bare
// list as one string a record, the items first. The panel shows its "For You" tab, so in both
// windows the changed item is on screen. Measured, for each, from the moment before the publish to the
// window's next frame (its GdkFrameClock's "after-paint"):
// - the first fill: from empty lists (one frame drawn empty first) to all 200 records (the panel
//   draws a screenful of them in that frame and builds the rest over the next ones: printed too,
//   up to the frame drawn once all are built);
// - a refresh: the same lists published again with one item's title changed.
// Each measurement is repeated (30 times by default) and its median and maximum printed in ms.
// Goals: a refresh within one 16 ms frame; the panel's first fill within 2x the bare list's.
//
// Needs a display: run it through `cmake --build build --target bench-panel` (headless) or
// `scripts/headless build/bench/pelk-panel-bench [REPEATS]`. A loaded machine shows in the
// maxima first.
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <gtkmm/label.h>
#include <gtkmm/listitem.h>
#include <gtkmm/listview.h>
#include <gtkmm/noselection.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/signallistitemfactory.h>
#include <gtkmm/stringlist.h>
#include <gtkmm/stringobject.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Pelk/Core/CollabSession.h"
#include "Pelk/Core/Space.h"
#include "Pelk/MenuBar/MenuBarView.h"
#include "Pelk/MenuBar/MenuBarViewModel.h"
#include "Pelk/MenuBar/ReactionEmoji.h"
#include "Pelk/MenuBar/ShareNotificationItem.h"
#include "Platform/Core/NotificationCenter.h"

namespace {

using namespace pelk;
using Milliseconds = std::chrono::duration<double, std::milli>;
using SteadyClock = std::chrono::steady_clock;

constexpr int recordCount = 100;

// ---- the records ----

struct Records {
  std::vector<Space> spaces;
  std::vector<CollabSession> sessions;
  std::vector<ShareNotificationItem> items;
};

Records makeRecords() {
  Records records;
  for (int i = 0; i < recordCount; ++i) {
    const std::string id = "space-" + std::to_string(i);
    records.spaces.push_back(Space{.id = id, .name = "Space " + std::to_string(i), .slug = id});
    if (i % 2 == 0) {
      std::map<std::string, std::vector<ParticipationPeriod>> participants;
      for (int p = 0; p < 2; ++p) {
        participants["user-" + std::to_string(i) + "-" + std::to_string(p)] = {ParticipationPeriod{
            .displayName = "Person " + std::to_string(p), .joinedAt = "2026-01-01T00:00:00Z"}};
      }
      records.sessions.push_back(CollabSession{
          .id = "session-" + std::to_string(i), .spaceId = id, .status = "in_progress", .participants = participants});
    }
  }
  constexpr ReactionEmoji emojis[] = {ReactionEmoji::thumbsUp, ReactionEmoji::eyes, ReactionEmoji::heart};
  for (int i = 0; i < recordCount; ++i) {
    const std::string id = "item-" + std::to_string(i);
    std::vector<ShareNotificationReaction> reactions;
    for (int r = 0; r < 3; ++r) {
      const std::string user = "user-" + std::to_string(r);
      reactions.push_back(ShareNotificationReaction{.id = id + "-" + user,
                                                    .notificationId = id,
                                                    .userId = user,
                                                    .emoji = emojis[r],
                                                    .createdAt = "2026-03-10T11:00:00Z"});
    }
    ShareNotificationItem item{
        .id = id,
        .title = "Shared document " + std::to_string(i),
        .message = "Have a look at this",
        .resourceUrl = "/docs/" + id,
        .createdAt = "2026-03-10T11:55:00Z",
        .actor = ShareNotificationPerson{.displayName = "Charles Babbage", .email = "charles@example.com"},
        .target = ShareNotificationPerson{.displayName = "Ada Lovelace", .email = "ada@example.com"},
        .reactions = reactions};
    if (i % 3 == 0) item.readAt = "2026-03-10T11:58:00Z";
    records.items.push_back(std::move(item));
  }
  return records;
}

std::vector<Glib::ustring> rowTexts(const Records& records) {
  std::vector<Glib::ustring> texts;
  for (const ShareNotificationItem& item : records.items) texts.push_back(item.title);
  for (const Space& space : records.spaces) texts.push_back(space.name);
  return texts;
}

// ---- the frame ----

// The time spent in the publish itself (the handlers that run in it), and up to the next frame.
struct Sample {
  double publish = 0;
  double frame = 0;
};

// Runs `change` and the main loop until `window`'s next "after-paint"; the times in between.
// A frame is asked for, so a change that damages nothing still ends at the next frame.
Sample timeToNextFrame(Gtk::Window& window, const std::function<void()>& change) {
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
  if (!clock) {
    std::fprintf(stderr, "the window has no frame clock\n");
    std::exit(2);
  }
  struct Frame {
    bool painted = false;
    SteadyClock::time_point at;
  } frame;
  const gulong handler = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
                                            auto* f = static_cast<Frame*>(data);
                                            if (!f->painted) {
                                              f->painted = true;
                                              f->at = SteadyClock::now();
                                            }
                                          }),
                                          &frame);
  const auto start = SteadyClock::now();
  change();
  const auto published = SteadyClock::now();
  gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_PAINT);
  while (!frame.painted) g_main_context_iteration(nullptr, TRUE);
  g_signal_handler_disconnect(clock, handler);
  return {.publish = Milliseconds(published - start).count(), .frame = Milliseconds(frame.at - start).count()};
}

// Runs `change` and the main loop until `done` holds, then to the window's next frame.
double timeToNextFrameWhen(Gtk::Window& window, const std::function<void()>& change, const std::function<bool()>& done) {
  const auto start = SteadyClock::now();
  change();
  while (!done()) g_main_context_iteration(nullptr, TRUE);
  timeToNextFrame(window, [] {});
  return Milliseconds(SteadyClock::now() - start).count();
}

// Lets pending work (idle handlers, a frame already asked for) run before the next measurement.
void settle(Gtk::Window& window) {
  timeToNextFrame(window, [] {});
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

void waitUntilShown(Gtk::Window& window) {
  window.present();
  while (window.get_width() == 0 || !gtk_widget_get_mapped(GTK_WIDGET(window.gobj()))) {
    g_main_context_iteration(nullptr, TRUE);
  }
  settle(window);
}

// ---- the two subjects ----

class PanelSubject {
 public:
  PanelSubject()
      : model_(std::make_shared<MenuBarViewModel>(MenuBarViewModel::Collaborators{.notifications = &center_})),
        view_(*model_, MenuBarView::Actions{.openWindow = [] {}, .terminate = [] {}}) {
    window_.set_title("panel");
    window_.set_decorated(false);
    window_.set_resizable(false);
    window_.set_child(view_);
    view_.tabButton(MenuBarTab::forYou).set_active(true);
    model_->currentAccountId = std::string("user-0");
    model_->orgId = std::string("org");
    model_->orgSlug = std::string("org");
    waitUntilShown(window_);
  }
  ~PanelSubject() { window_.unset_child(); }

  Gtk::Window& window() { return window_; }

  // Whether every record has its row or card yet: the panel builds a screenful before its next
  // frame and the rest a screenful a frame after it.
  bool complete(const Records& records) {
    return view_.spacesTab().rows().size() == records.spaces.size() &&
           view_.forYouTab().cards().size() == records.items.size();
  }

  void publish(const Records& records) {
    model_->spaces = records.spaces;
    model_->activeSessions = records.sessions;
    model_->notifications = records.items;
    model_->unreadCount = static_cast<std::int64_t>(std::count_if(
        records.items.begin(), records.items.end(), [](const ShareNotificationItem& i) { return i.isUnread(); }));
  }

 private:
  core::NotificationCenter center_;
  std::shared_ptr<MenuBarViewModel> model_;
  MenuBarView view_;
  Gtk::Window window_;
};

class BareSubject {
 public:
  BareSubject() : strings_(Gtk::StringList::create({})), factory_(Gtk::SignalListItemFactory::create()) {
    factory_->signal_setup().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
      auto* label = Gtk::make_managed<Gtk::Label>();
      label->set_halign(Gtk::Align::START);
      item->set_child(*label);
    });
    factory_->signal_bind().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
      auto text = std::dynamic_pointer_cast<Gtk::StringObject>(item->get_item());
      if (auto* label = dynamic_cast<Gtk::Label*>(item->get_child()); label && text) label->set_text(text->get_string());
    });
    list_ = Gtk::make_managed<Gtk::ListView>(Gtk::NoSelection::create(strings_), factory_);
    scroller_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroller_.set_child(*list_);
    window_.set_title("bare");
    window_.set_decorated(false);
    window_.set_default_size(MenuBarView::width, MenuBarView::maxContentHeight);
    window_.set_child(scroller_);
    waitUntilShown(window_);
  }

  Gtk::Window& window() { return window_; }

  void fill(const std::vector<Glib::ustring>& texts) { strings_->splice(0, strings_->get_n_items(), texts); }
  void replace(guint position, const Glib::ustring& text) { strings_->splice(position, 1, {text}); }

 private:
  Glib::RefPtr<Gtk::StringList> strings_;
  Glib::RefPtr<Gtk::SignalListItemFactory> factory_;
  Gtk::ListView* list_ = nullptr;
  Gtk::ScrolledWindow scroller_;
  Gtk::Window window_;
};

// ---- the figures ----

struct Figures {
  std::vector<double> samples;
  std::vector<double> publishes;
  void add(Sample sample) {
    samples.push_back(sample.frame);
    publishes.push_back(sample.publish);
  }
  double median() const {
    auto sorted = samples;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  }
  double max() const { return *std::max_element(samples.begin(), samples.end()); }
  double publishMedian() const {
    auto sorted = publishes;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  }
};

void print(const char* name, const Figures& figures) {
  std::printf("%-24s median %8.2f ms   max %8.2f ms   (in the publish: median %7.2f ms; %zu runs)\n", name,
              figures.median(), figures.max(), figures.publishMedian(), figures.samples.size());
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  if (!gtk_init_check()) {
    std::fprintf(stderr, "no display: run it through scripts/headless\n");
    return 2;
  }
  Gtk::init_gtkmm_internals();
  g_main_context_acquire(g_main_context_default());

  const Records full = makeRecords();
  const Records empty;
  const std::vector<Glib::ustring> fullTexts = rowTexts(full);

  PanelSubject panel;
  BareSubject bare;
  Figures panelFill, panelRefresh, bareFill, bareRefresh;

  for (int run = 0; run < repeats; ++run) {
    // First fill, the two kinds alternating so a busy moment of the machine falls on both.
    timeToNextFrame(panel.window(), [&] { panel.publish(empty); });
    settle(panel.window());
    panelFill.add(timeToNextFrame(panel.window(), [&] { panel.publish(full); }));
    settle(panel.window());

    timeToNextFrame(bare.window(), [&] { bare.fill({}); });
    settle(bare.window());
    bareFill.add(timeToNextFrame(bare.window(), [&] { bare.fill(fullTexts); }));
    settle(bare.window());
  }

  // Until the panel has every row and card, and has drawn them.
  Figures panelComplete;
  for (int run = 0; run < repeats; ++run) {
    timeToNextFrame(panel.window(), [&] { panel.publish(empty); });
    settle(panel.window());
    panelComplete.add(Sample{.frame = timeToNextFrameWhen(
                                 panel.window(), [&] { panel.publish(full); }, [&] { return panel.complete(full); })});
    settle(panel.window());
  }

  // Where the panel's first fill goes: the spaces (with their sessions) alone, the items alone.
  Records spacesOnly = full, itemsOnly = full;
  spacesOnly.items.clear();
  itemsOnly.spaces.clear();
  itemsOnly.sessions.clear();
  Figures panelSpacesFill, panelItemsFill;
  for (int run = 0; run < repeats; ++run) {
    for (auto [part, figures] : {std::pair{&spacesOnly, &panelSpacesFill}, std::pair{&itemsOnly, &panelItemsFill}}) {
      timeToNextFrame(panel.window(), [&] { panel.publish(empty); });
      settle(panel.window());
      figures->add(timeToNextFrame(panel.window(), [&] { panel.publish(*part); }));
      settle(panel.window());
    }
  }
  timeToNextFrameWhen(panel.window(), [&] { panel.publish(full); }, [&] { return panel.complete(full); });
  settle(panel.window());

  // Refreshes over the full lists: each changes one item's title (a different one each time,
  // among the first rows, which both show).
  for (int run = 0; run < repeats; ++run) {
    const std::size_t changed = static_cast<std::size_t>(run % 5);
    Records refreshed = full;
    const std::string title = "Shared document, renamed " + std::to_string(run);
    refreshed.items[changed].title = title;
    panelRefresh.add(timeToNextFrame(panel.window(), [&] { panel.publish(refreshed); }));
    settle(panel.window());

    bareRefresh.add(timeToNextFrame(bare.window(), [&] { bare.replace(static_cast<guint>(changed), title); }));
    settle(bare.window());
  }

  std::printf("%d spaces (%d live), %d share items with 3 reactions each; publish to next frame\n", recordCount,
              recordCount / 2, recordCount);
  print("panel first fill", panelFill);
  print("bare  first fill", bareFill);
  print("  of it: spaces alone", panelSpacesFill);
  print("  of it: items alone", panelItemsFill);
  print("panel, all 200 built", panelComplete);
  print("panel refresh", panelRefresh);
  print("bare  refresh", bareRefresh);
  std::printf("first fill ratio panel/bare %.2f (goal <= 2.00)\n", panelFill.median() / bareFill.median());
  std::printf("panel refresh median %.2f ms, max %.2f ms (goal <= 16 ms)\n", panelRefresh.median(),
              panelRefresh.max());
  // Leaves without tearing the windows down: the figures are out.
  std::fflush(stdout);
  _exit(0);
}
