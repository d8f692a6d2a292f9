// pelk-live-updates-bench: what the live updates cost a user's machine, each figure side by side
// with a bare Beast websocket client on the same fake channel service (pelk-fake-channel-server,
// a process of its own on 127.0.0.1, so its work is not counted here). Not a test: real time, real
// sockets; run it by hand on an otherwise idle machine, inside scripts/headless (the token is read
// from the Secret Service, as the application reads it).
//
// 1. Wake-ups: the context switches (voluntary and not) of every thread of this process, from
//    /proc/self/task/*/status, while it idles with the five channels joined, per minute and per
//    heartbeat, against a bare client that joins the same five topics and then only sends its
//    heartbeat. Wake-ups "between heartbeats" are those in the middle 80% of each interval.
//    Goal: none between heartbeats, and at most 3x the bare client.
// 2. Change-to-notification latency less the debounce: a share inserted at the service until the
//    manager posts "shareNotificationsChanged", minus its 1 s, over 30 changes; against a bare
//    client parsing the same frames and waiting 1 s on an Asio timer.
//    Goal: median within 3x of the bare client's, none above 0.5 s.
//
// Flags: --heartbeat S (the client's heartbeat interval, 25 s by default as the application has it;
// --heartbeat 5 makes a whole run take about 2 minutes), --intervals N (heartbeat intervals each
// idle window lasts, 6 by default), --changes N (30).
#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <glib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Pelk/Core/AppNotificationName.h"
#include "Pelk/Core/KeychainService.h"
#include "Pelk/LiveUpdates/RealtimeManager.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/Task.h"
#include "Platform/Desktop/LibsecretStore.h"
#include "bench/ChannelServerProgram.h"

namespace {

using namespace pelk;
using json = nlohmann::json;
using SteadyClock = std::chrono::steady_clock;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;

constexpr const char* orgId = "org-bench";
constexpr const char* accountId = "acct-bench";
// A service of the bench's own, so the run leaves the application's items alone.
constexpr const char* keychainService = "com.pelk.desktop.bench";
constexpr const char* tokenKey = "com.pelk.desktop.authToken";

struct Settings {
  double heartbeat = 25;
  int intervals = 6;
  int changes = 30;
};

double secondsSince(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// The five topics and their bindings, as the manager subscribes them.
std::vector<std::pair<std::string, json>> channelsOfTheKey() {
  const std::string both = std::string(orgId) + "-" + accountId;
  const std::string target = std::string("target_id=eq.") + accountId;
  const std::string actor = std::string("actor_id=eq.") + accountId;
  auto binding = [](const char* event, const char* table, std::string filter) {
    json value = {{"event", event}, {"schema", "public"}, {"table", table}};
    if (!filter.empty()) value["filter"] = std::move(filter);
    return value;
  };
  return {{"realtime:collab-sessions-" + std::string(orgId),
           binding("*", "collab_sessions", std::string("org_id=eq.") + orgId)},
          {"realtime:share-notification-inserts-" + both, binding("INSERT", "org_share_notifications", target)},
          {"realtime:share-notification-target-changes-" + both, binding("*", "org_share_notifications", target)},
          {"realtime:share-notification-actor-changes-" + both, binding("*", "org_share_notifications", actor)},
          {"realtime:share-notification-reactions-" + both, binding("*", "org_share_notification_reactions", "")}};
}

// Context switches of each thread of this process but `excluded` (the sampler's own), by thread
// id, with the thread's name.
std::map<pid_t, std::pair<std::string, long long>> contextSwitchesByThread(pid_t excluded) {
  std::map<pid_t, std::pair<std::string, long long>> threads;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return threads;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    const pid_t id = std::atoi(entry->d_name);
    if (id == excluded) continue;
    std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
    std::string line;
    auto& [name, count] = threads[id];
    while (std::getline(status, line)) {
      if (line.starts_with("Name:")) name = line.substr(line.find_first_not_of(" \t", 5));
      if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:")) {
        count += std::atoll(line.c_str() + line.find(':') + 1);
      }
    }
  }
  closedir(tasks);
  return threads;
}

long long contextSwitches(pid_t excluded) {
  long long total = 0;
  for (const auto& [id, thread] : contextSwitchesByThread(excluded)) total += thread.second;
  return total;
}

struct WakeUps {
  long long total = 0;
  long long betweenHeartbeats = 0;
  double seconds = 0;
  int heartbeats = 0;
  // "name (thread id): count" of each thread that switched during the window.
  std::vector<std::string> threads;
};

// Samples the process's context switches over `intervals` heartbeat intervals that start at
// `firstHeartbeat` (when the first heartbeat after joining goes out): those in the middle 80% of
// each interval count as "between heartbeats". Runs on a thread of its own, which it leaves out.
WakeUps measureIdle(SteadyClock::time_point firstHeartbeat, double heartbeat, int intervals) {
  const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
  const auto at = [&](double seconds) {
    return firstHeartbeat + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
  };
  WakeUps result;
  std::this_thread::sleep_until(at(0.1 * heartbeat));
  const auto start = SteadyClock::now();
  const auto firstByThread = contextSwitchesByThread(self);
  long long first = 0;
  for (const auto& [id, thread] : firstByThread) first += thread.second;
  long long last = first;
  for (int k = 0; k < intervals; ++k) {
    std::this_thread::sleep_until(at(k * heartbeat + 0.1 * heartbeat));
    const long long before = contextSwitches(self);
    std::this_thread::sleep_until(at(k * heartbeat + 0.9 * heartbeat));
    last = contextSwitches(self);
    result.betweenHeartbeats += last - before;
  }
  std::this_thread::sleep_until(at(intervals * heartbeat + 0.1 * heartbeat));
  const auto lastByThread = contextSwitchesByThread(self);
  last = 0;
  for (const auto& [id, thread] : lastByThread) {
    last += thread.second;
    const auto before = firstByThread.find(id);
    const long long switched = thread.second - (before == firstByThread.end() ? 0 : before->second.second);
    if (switched > 0) {
      result.threads.push_back(thread.first + " (" + std::to_string(id) + "): " + std::to_string(switched));
    }
  }
  result.total = last - first;
  result.seconds = secondsSince(start);
  result.heartbeats = intervals;
  return result;
}

// A bare websocket client on a thread of its own: joins the five topics, then only sends its
// heartbeat every `heartbeat` seconds; each "postgres_changes" frame it parses starts a 1 s Asio
// timer whose end is reported through `onSettled`.
class BareClient {
 public:
  BareClient(std::uint16_t port, double heartbeat, std::function<void()> onSettled)
      : stream_(io_), heartbeatTimer_(io_), onSettled_(std::move(onSettled)), heartbeat_(heartbeat) {
    tcp::resolver resolver(io_);
    boost::asio::connect(stream_.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
    stream_.next_layer().set_option(tcp::no_delay(true));
    stream_.handshake("127.0.0.1", "/realtime/v1/websocket?apikey=anon-key&vsn=1.0.0");
    stream_.text(true);
    int ref = 0;
    for (const auto& [topic, binding] : channelsOfTheKey()) {
      const auto joinRef = std::to_string(++ref);
      const json join = {{"join_ref", joinRef},
                         {"ref", joinRef},
                         {"topic", topic},
                         {"event", "phx_join"},
                         {"payload",
                          {{"config",
                            {{"broadcast", {{"ack", false}, {"self", false}}},
                             {"presence", {{"key", ""}, {"enabled", false}}},
                             {"postgres_changes", json::array({binding})},
                             {"private", false}}},
                           {"access_token", "bench.token.signature"}}}};
      stream_.write(boost::asio::buffer(join.dump()));
      for (int answers = 0; answers < 2; ++answers) {  // the reply and the "system" message
        stream_.read(buffer_);
        buffer_.consume(buffer_.size());
      }
    }
    joinedAt = SteadyClock::now();
    scheduleHeartbeat();
    read();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~BareClient() {
    boost::asio::post(io_, [this] {
      heartbeatTimer_.cancel();
      beast::error_code ignored;
      stream_.next_layer().close(ignored);
    });
    thread_.join();
  }

  SteadyClock::time_point joinedAt;

 private:
  void scheduleHeartbeat() {
    heartbeatTimer_.expires_after(std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(heartbeat_)));
    heartbeatTimer_.async_wait([this](beast::error_code error) {
      if (error) return;
      heartbeatText_ = json{{"topic", "phoenix"}, {"event", "heartbeat"}, {"payload", json::object()},
                            {"ref", std::to_string(++ref_)}, {"join_ref", nullptr}}
                           .dump();
      stream_.async_write(boost::asio::buffer(heartbeatText_), [](beast::error_code, std::size_t) {});
      scheduleHeartbeat();
    });
  }
  void read() {
    stream_.async_read(buffer_, [this](beast::error_code error, std::size_t) {
      if (error) return;
      const auto message = json::parse(beast::buffers_to_string(buffer_.data()), nullptr, false);
      buffer_.consume(buffer_.size());
      if (message.is_object() && message.value("event", "") == "postgres_changes") {
        auto timer = std::make_shared<boost::asio::steady_timer>(io_, std::chrono::seconds(1));
        timer->async_wait([this, timer](beast::error_code waited) {
          if (!waited) onSettled_();
        });
      }
      read();
    });
  }

  boost::asio::io_context io_;
  websocket::stream<tcp::socket> stream_;
  beast::flat_buffer buffer_;
  boost::asio::steady_timer heartbeatTimer_;
  std::function<void()> onSettled_;
  double heartbeat_;
  std::string heartbeatText_;
  int ref_ = 100;
  std::thread thread_;
};

// Runs the main loop on this thread until `done` holds; `done` is set from other threads, which
// then wake the main context.
void runMainLoopUntil(const std::atomic<bool>& done) {
  while (!done.load()) g_main_context_iteration(nullptr, TRUE);
}

template <class F>
void onMainAndWait(F operation) {
  auto task = core::spawn(core::mainExecutor(), std::move(operation));
  while (!task.isFinished()) g_main_context_iteration(nullptr, TRUE);
}

core::awaitable<void> connectManager(std::shared_ptr<RealtimeManager> manager) {
  auto connecting = manager->connect(orgId, accountId);
  co_await std::move(connecting);
}

core::awaitable<void> disconnectManager(std::shared_ptr<RealtimeManager> manager) {
  auto ending = manager->disconnect();
  co_await std::move(ending);
}

// The application's manager, with the heartbeat interval of the run.
// The token is read as the application reads it: through the keychain, from the Secret Service.
std::shared_ptr<RealtimeManager> makeManager(const bench::ChannelServerProgram& service, double heartbeat,
                                             core::NotificationCenter& notifications,
                                             std::shared_ptr<KeychainService> keychain) {
  const std::string url = "http://127.0.0.1:" + std::to_string(service.port());
  return std::make_shared<RealtimeManager>(RealtimeManager::Dependencies{
      .accessToken = [keychain] { return keychain->read(tokenKey); },
      .backendTarget = [] { return BackendTarget::production; },
      .projects = {.production = {url, "anon-key"}, .development = {url, "anon-key"}},
      .showNotification = [](std::optional<std::string>, std::string, std::string) {},
      .notifications = &notifications,
      .makeClient =
          [heartbeat](core::URL endpoint, realtime::RealtimeClientOptions options) {
            options.heartbeatInterval = heartbeat;
            return realtime::RealtimeClientV2::make(std::move(endpoint), std::move(options));
          },
  });
}

void printWakeUps(const char* who, const WakeUps& wakeUps) {
  std::printf("  %-22s %8.1f per minute  %6.2f per heartbeat  %4lld between heartbeats  (%lld in %.0f s)\n", who,
              wakeUps.total * 60.0 / wakeUps.seconds, static_cast<double>(wakeUps.total) / wakeUps.heartbeats,
              wakeUps.betweenHeartbeats, wakeUps.total, wakeUps.seconds);
  std::string threads;
  for (const auto& thread : wakeUps.threads) threads += (threads.empty() ? "" : ", ") + thread;
  std::printf("  %-22s by thread: %s\n", "", threads.c_str());
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto n = values.size();
  if (n == 0) return 0;
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Settings readSettings(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--heartbeat") settings.heartbeat = std::atof(argv[i + 1]);
    else if (flag == "--intervals") settings.intervals = std::atoi(argv[i + 1]);
    else if (flag == "--changes") settings.changes = std::atoi(argv[i + 1]);
  }
  if (settings.heartbeat <= 0 || settings.intervals <= 0 || settings.changes <= 0) {
    std::fprintf(stderr, "usage: %s [--heartbeat S] [--intervals N] [--changes N]\n", argv[0]);
    std::exit(64);
  }
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  const Settings settings = readSettings(argc, argv);
  bench::ChannelServerProgram service;
  core::NotificationCenter notifications;
  // The application's store settings: prompting off, so a locked keyring fails at once.
  auto store = std::make_shared<desktop::LibsecretStore>();
  store->setPromptingAllowed(false);
  auto keychain = std::make_shared<KeychainService>(keychainService, store);
  keychain->save(tokenKey, "bench.token.signature");
  if (!keychain->flush(std::chrono::seconds(30)) || !store->lookup(keychainService, tokenKey)) {
    std::fprintf(stderr, "could not store the token in the Secret Service (run inside scripts/headless)\n");
    return 1;
  }
  std::printf("Live updates against a bare Beast client, fake channel service on 127.0.0.1:%u\n", service.port());
  std::printf("heartbeat every %.1f s%s, idle windows of %d heartbeats, %d changes\n\n", settings.heartbeat,
              settings.heartbeat == 25 ? " (the application's)" : " (shortened with --heartbeat; the application's is 25 s)",
              settings.intervals, settings.changes);

  // 1. Idle.
  WakeUps bare;
  {
    BareClient client(service.port(), settings.heartbeat, [] {});
    const auto firstHeartbeat =
        client.joinedAt + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(settings.heartbeat));
    bare = measureIdle(firstHeartbeat, settings.heartbeat, settings.intervals);
  }
  WakeUps manager;
  {
    auto live = makeManager(service, settings.heartbeat, notifications, keychain);
    onMainAndWait([live] { return connectManager(live); });
    if (!live->isConnected.get()) {
      std::fprintf(stderr, "the manager did not connect\n");
      return 1;
    }
    // The client's heartbeat timer starts with its socket, just before the joins.
    const auto firstHeartbeat =
        SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(settings.heartbeat));
    std::atomic<bool> done{false};
    std::thread sampler([&] {
      manager = measureIdle(firstHeartbeat, settings.heartbeat, settings.intervals);
      done = true;
      g_main_context_wakeup(nullptr);
    });
    runMainLoopUntil(done);
    sampler.join();
    onMainAndWait([live] { return disconnectManager(live); });
  }
  std::printf("Wake-ups while idle with five channels joined (context switches of all threads)\n");
  printWakeUps("bare Beast client", bare);
  printWakeUps("RealtimeManager", manager);
  const double ratio = bare.total > 0 ? static_cast<double>(manager.total) / static_cast<double>(bare.total) : 0;
  std::printf("  ratio %.2fx; goal: none between heartbeats (%s), at most 3x the bare client (%s)\n\n", ratio,
              manager.betweenHeartbeats == 0 ? "met" : "NOT met", ratio <= 3.0 ? "met" : "NOT met");

  // 2. Change to notification, both clients on the same frames.
  std::mutex mutex;
  std::condition_variable settledChanged;
  std::optional<SteadyClock::time_point> bareSettled;
  std::optional<SteadyClock::time_point> managerSettled;
  std::vector<double> bareLatencies;
  std::vector<double> managerLatencies;
  {
    BareClient client(service.port(), 25, [&] {
      std::lock_guard lock(mutex);
      bareSettled = SteadyClock::now();
      settledChanged.notify_all();
    });
    auto live = makeManager(service, 25, notifications, keychain);
    auto observer = notifications.addObserver(std::string(AppNotificationName::shareNotificationsChanged), [&] {
      std::lock_guard lock(mutex);
      managerSettled = SteadyClock::now();
      settledChanged.notify_all();
    });
    onMainAndWait([live] { return connectManager(live); });
    const std::string topic = channelsOfTheKey()[1].first;
    std::atomic<bool> done{false};
    std::thread driver([&] {
      for (int i = 0; i < settings.changes; ++i) {
        {
          std::lock_guard lock(mutex);
          bareSettled.reset();
          managerSettled.reset();
        }
        const json record = {{"id", "share-" + std::to_string(i)}, {"org_id", orgId}, {"target_id", accountId},
                             {"actor_id", "user-other"}, {"title", "Change " + std::to_string(i)}};
        const auto sentAt = SteadyClock::now();
        service.control("/__fake/change",
                     {{"topic", topic}, {"type", "INSERT"}, {"table", "org_share_notifications"}, {"record", record}});
        std::unique_lock lock(mutex);
        settledChanged.wait_for(lock, std::chrono::seconds(5), [&] { return bareSettled && managerSettled; });
        if (bareSettled) bareLatencies.push_back(std::chrono::duration<double>(*bareSettled - sentAt).count() - 1.0);
        if (managerSettled) {
          managerLatencies.push_back(std::chrono::duration<double>(*managerSettled - sentAt).count() - 1.0);
        }
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      }
      done = true;
      g_main_context_wakeup(nullptr);
    });
    runMainLoopUntil(done);
    driver.join();
    onMainAndWait([live] { return disconnectManager(live); });
  }
  const double bareMedian = median(bareLatencies);
  const double managerMedian = median(managerLatencies);
  const double managerMax = managerLatencies.empty() ? 0 : *std::max_element(managerLatencies.begin(), managerLatencies.end());
  const double bareMax = bareLatencies.empty() ? 0 : *std::max_element(bareLatencies.begin(), bareLatencies.end());
  std::printf("Change to notification, less the 1 s debounce (%zu and %zu of %d changes arrived)\n",
              bareLatencies.size(), managerLatencies.size(), settings.changes);
  std::printf("  %-22s median %7.2f ms  max %7.2f ms\n", "bare Beast client", bareMedian * 1000, bareMax * 1000);
  std::printf("  %-22s median %7.2f ms  max %7.2f ms\n", "RealtimeManager", managerMedian * 1000, managerMax * 1000);
  const bool complete = static_cast<int>(managerLatencies.size()) == settings.changes;
  std::printf("  goal: median within 3x (%s), none above 0.5 s (%s)\n",
              complete && managerMedian <= 3 * std::max(bareMedian, 1e-6) ? "met" : "NOT met",
              complete && managerMax <= 0.5 ? "met" : "NOT met");
  return 0;
}
