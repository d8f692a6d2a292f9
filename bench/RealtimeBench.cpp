// pelk-realtime-bench: the realtime client's costs on realtime-shaped traffic, printed as a small
// table (medians of several runs). Not a test: run it by hand, on an otherwise idle machine.
//
// 1. Decoding one "postgres_changes" message of about 64 KiB into its change record (the wire
//    decoder, then the change decoder), and the same text decoded and dispatched through a joined
//    channel to a change stream whose consumer receives it, against nlohmann::json parsing the
//    same text. Goal for the dispatch: under 1 ms, and within 1.5x of nlohmann.
// 2. Broadcast messages per second echoed by the fake channel server: to a bare Beast websocket
//    client, the ceiling, and through one subscribed channel of a realtime client, received on
//    its broadcast stream. Goal: the channel at least 0.5x the bare client. The server runs as a
//    program of its own, as a real service is another machine: in this process it would share
//    the I/O thread with the channel's socket (but not with the bare client, which does its I/O
//    on this thread), and the comparison would be lopsided.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <glib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Sources/Realtime/PostgresAction.h"
#include "Sources/Realtime/RealtimeChannelV2.h"
#include "Sources/Realtime/RealtimeClientV2.h"
#include "Sources/Realtime/RealtimeMessageV2.h"
#include "bench/ChannelServerProgram.h"
#include "Tests/Sources/Realtime/ConfirmingJoinReply.h"
#include "Tests/Sources/Realtime/FakeRealtimeClient.h"

namespace {

namespace core = pelk::core;
namespace helpers = pelk::helpers;
namespace realtime = pelk::realtime;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Runs `operation` as a task on the main executor, iterating GLib's default context on this
// thread (where the main executor's jobs run) until it ends; returns its result or rethrows.
template <class T, class F>
T runOnMain(F operation) {
  std::optional<T> result;
  std::exception_ptr error;
  auto task = core::spawn(core::mainExecutor(), [&]() -> core::awaitable<void> {
    try {
      auto running = operation();
      result.emplace(co_await std::move(running));
    } catch (...) {
      error = std::current_exception();
    }
  });
  while (!task.isFinished()) g_main_context_iteration(nullptr, TRUE);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  if (error) std::rethrow_exception(error);
  return std::move(*result);
}

// Keeps the optimiser from dropping work whose result is unused.
template <class T>
void keep(const T& value) {
  asm volatile("" : : "g"(&value) : "memory");
}

double medianOf(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const std::size_t middle = samples.size() / 2;
  return samples.size() % 2 == 1 ? samples[middle] : (samples[middle - 1] + samples[middle]) / 2;
}

// Microseconds per call of `work`, median of `runs` runs after a few warm-up calls.
double medianMicroseconds(int runs, const std::function<void()>& work) {
  for (int i = 0; i < 5; ++i) work();
  std::vector<double> samples;
  samples.reserve(static_cast<std::size_t>(runs));
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    work();
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return medianOf(std::move(samples));
}

// One "postgres_changes" frame of about 64 KiB: an UPDATE of a wide row, as a table with many
// columns (texts, numbers, booleans, nulls, nested JSON) sends it.
std::string largeChangeText() {
  json data = {{"schema", "public"},
               {"table", "projects"},
               {"commit_timestamp", "2024-05-01T12:30:45.123Z"},
               {"type", "UPDATE"},
               {"columns", json::array()},
               {"record", json::object()},
               {"old_record", json::object()},
               {"errors", nullptr}};
  json message = {{"join_ref", "1"},
                  {"ref", nullptr},
                  {"topic", "realtime:bench"},
                  {"event", "postgres_changes"},
                  {"payload", {{"ids", json::array({1, 2, 3})}, {"data", json::object()}}}};
  std::size_t size = 0;
  for (int i = 0; size < 64 * 1024; ++i) {
    const std::string name = "column_" + std::to_string(i);
    json value;
    switch (i % 6) {
      case 0: value = "text value " + std::to_string(i) + " \xe2\x80\x94 caf\xc3\xa9 \"quoted\""; break;
      case 1: value = i * 7919; break;
      case 2: value = 0.125 * i; break;
      case 3: value = i % 4 == 3; break;
      case 4: value = nullptr; break;
      default: value = json{{"nested", json::array({i, "x", true})}, {"at", "2024-05-01T12:30:45.123Z"}};
    }
    if (i % 4 == 0) data["old_record"][name] = value;
    data["record"][name] = std::move(value);
    data["columns"].push_back(json{{"name", name}, {"type", i % 6 == 1 ? "int8" : "text"}});
    // About 60 bytes per column: measuring every few columns is close enough.
    if (i % 16 == 0) {
      message["payload"]["data"] = data;
      size = message.dump().size();
    }
  }
  message["payload"]["data"] = data;
  return message.dump();
}

// A channel on "realtime:bench" joined through the recording client, the join answered as the
// service would, confirming the one binding asked for with id 1, so that a change carrying that
// id reaches its stream.
struct JoinedChannel {
  std::shared_ptr<realtime::test::FakeRealtimeClient> client;
  std::shared_ptr<realtime::RealtimeChannelV2> channel;
  std::optional<core::AsyncStream<realtime::AnyAction>> changes;
  std::optional<core::AsyncStream<realtime::AnyAction>::Iterator> iterator;
};

core::awaitable<std::shared_ptr<JoinedChannel>> joinChannel() {
  auto joined = std::make_shared<JoinedChannel>();
  joined->client = std::make_shared<realtime::test::FakeRealtimeClient>();
  joined->channel = joined->client->channel("bench");
  joined->changes.emplace(joined->channel->postgresChange<realtime::AnyAction>(
      "public", std::string("projects"), std::optional<std::string>()));
  joined->iterator.emplace(joined->changes->makeAsyncIterator());
  std::weak_ptr<realtime::RealtimeChannelV2> weakChannel = joined->channel;
  joined->client->setOnPush([weakChannel](const realtime::RealtimeMessageV2& message) {
    if (message.event != "phx_join") return;
    auto channel = weakChannel.lock();
    if (!channel) return;
    core::spawn(core::mainExecutor(), [channel, reply = realtime::test::confirmingJoinReply(message)]() -> core::awaitable<void> {
      auto handling = channel->onMessage(reply);
      co_await std::move(handling);
    });
  });
  auto subscribing = joined->channel->subscribeWithError();
  co_await std::move(subscribing);
  co_return joined;
}

// Microseconds from the text to the record in the stream's consumer, median of `runs` after a
// few warm-up messages. The consumer is this task, on the main executor.
core::awaitable<double> dispatchMicroseconds(std::shared_ptr<JoinedChannel> joined, const std::string& text, int runs) {
  std::vector<double> samples;
  samples.reserve(static_cast<std::size_t>(runs));
  for (int i = -5; i < runs; ++i) {
    const auto start = Clock::now();
    auto message = realtime::RealtimeMessageV2::decode(text);
    auto handling = joined->channel->onMessage(std::move(message));
    co_await std::move(handling);
    auto pulling = joined->iterator->next();
    auto change = co_await std::move(pulling);
    if (!change) throw std::runtime_error("the change stream ended");
    keep(*change);
    if (i >= 0) samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  co_return medianOf(std::move(samples));
}

void decodeBenchmark() {
  constexpr int runs = 301;
  const std::string text = largeChangeText();
  const double ours = medianMicroseconds(runs, [&] {
    auto message = pelk::realtime::RealtimeMessageV2::decode(text);
    auto change = pelk::realtime::decodePostgresChange(message);
    keep(change);
  });
  const auto joined = runOnMain<std::shared_ptr<JoinedChannel>>(joinChannel);
  const double dispatched = runOnMain<double>([&] { return dispatchMicroseconds(joined, text, runs); });
  const double theirs = medianMicroseconds(runs, [&] {
    auto value = json::parse(text);
    keep(value);
  });
  std::printf("decode of one \"postgres_changes\" message, %zu bytes (median of %d runs)\n", text.size(), runs);
  std::printf("  %-44s %10.1f us %8.2fx\n", "wire decoder + change decoder", ours, ours / theirs);
  std::printf("  %-44s %10.1f us %8.2fx   goal: under 1000 us (%s), within 1.5x (%s)\n",
              "+ dispatch to a stream", dispatched, dispatched / theirs, dispatched < 1000 ? "met" : "missed",
              dispatched <= 1.5 * theirs ? "met" : "missed");
  std::printf("  %-44s %10.1f us %8.2fx\n", "nlohmann::json::parse", theirs, 1.0);
}

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;

// A bare websocket client on the fake server: joins "realtime:bench", then sends `count`
// broadcasts in windows of `window` and reads their echoes. Returns messages per second.
double bareClientEchoRate(std::uint16_t port, int count, int window) {
  boost::asio::io_context io;
  websocket::stream<tcp::socket> stream(io);
  tcp::resolver resolver(io);
  boost::asio::connect(stream.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
  stream.next_layer().set_option(tcp::no_delay(true));
  stream.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
    request.set("apikey", "anon-key");
  }));
  stream.handshake("127.0.0.1", "/realtime/v1/websocket?apikey=anon-key&vsn=1.0.0");
  stream.text(true);
  beast::flat_buffer buffer;
  const json join = {{"join_ref", "1"},
                     {"ref", "1"},
                     {"topic", "realtime:bench"},
                     {"event", "phx_join"},
                     {"payload",
                      {{"config",
                        {{"broadcast", {{"ack", false}, {"self", true}}},
                         {"presence", {{"key", ""}, {"enabled", false}}},
                         {"postgres_changes", json::array()},
                         {"private", false}}},
                       {"access_token", "anon-key"},
                       {"version", "realtime-bench/1"}}}};
  stream.write(boost::asio::buffer(join.dump()));
  for (int answers = 0; answers < 2; ++answers) {  // the reply and the "system" message
    stream.read(buffer);
    buffer.consume(buffer.size());
  }
  std::vector<std::string> frames;
  frames.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    frames.push_back(json{{"join_ref", "1"},
                          {"ref", nullptr},
                          {"topic", "realtime:bench"},
                          {"event", "broadcast"},
                          {"payload", {{"type", "broadcast"}, {"event", "tick"}, {"payload", {{"n", i}}}}}}
                         .dump());
  }
  const auto start = Clock::now();
  for (int sent = 0; sent < count;) {
    const int batch = std::min(window, count - sent);
    for (int i = 0; i < batch; ++i) stream.write(boost::asio::buffer(frames[static_cast<std::size_t>(sent + i)]));
    for (int i = 0; i < batch; ++i) {
      stream.read(buffer);
      buffer.consume(buffer.size());
    }
    sent += batch;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  stream.close(websocket::close_code::normal);
  return count / seconds;
}

// A realtime client on the fake server: one channel on "realtime:bench" (self: true) subscribed,
// then `count` broadcasts sent with broadcast() in windows of `window`, each window's echoes read
// from the channel's broadcast stream before the next is sent. Returns messages per second.
core::awaitable<double> channelEchoRate(std::string httpURL, int count, int window) {
  realtime::RealtimeClientOptions options(helpers::HTTPFieldDictionary{{"apiKey", "anon-key"}});
  auto client = realtime::RealtimeClientV2::make(*core::URL::parse(httpURL + "/realtime/v1"), options);
  auto channel = client->channel(
      "bench", [](realtime::RealtimeChannelConfig& config) { config.broadcast.receiveOwnBroadcasts = true; });
  auto ticks = channel->broadcastStream("tick");
  auto iterator = ticks.makeAsyncIterator();
  auto subscribing = channel->subscribeWithError();
  co_await std::move(subscribing);
  std::vector<helpers::JSONObject> payloads;
  payloads.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) payloads.push_back(helpers::JSONObject{{"n", i}});

  const auto start = Clock::now();
  for (int sent = 0; sent < count;) {
    const int batch = std::min(window, count - sent);
    for (int i = 0; i < batch; ++i) {
      auto sending = channel->broadcast("tick", payloads[static_cast<std::size_t>(sent + i)]);
      co_await std::move(sending);
    }
    for (int i = 0; i < batch; ++i) {
      auto pulling = iterator.next();
      auto echo = co_await std::move(pulling);
      if (!echo) throw std::runtime_error("the broadcast stream ended");
    }
    sent += batch;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  client->disconnect();
  co_return count / seconds;
}

void echoBenchmark() {
  constexpr int count = 20000;
  constexpr int window = 64;
  constexpr int runs = 5;
  pelk::bench::ChannelServerProgram server;
  server.control("/__fake/echo", json{{"echo", true}});
  bareClientEchoRate(server.port(), 1000, window);  // warm-up
  std::vector<double> rates;
  for (int run = 0; run < runs; ++run) rates.push_back(bareClientEchoRate(server.port(), count, window));
  const std::string httpURL = server.httpURL();
  runOnMain<double>([&] { return channelEchoRate(httpURL, 1000, window); });  // warm-up
  std::vector<double> channelRates;
  for (int run = 0; run < runs; ++run) {
    channelRates.push_back(runOnMain<double>([&] { return channelEchoRate(httpURL, count, window); }));
  }
  const double bare = medianOf(rates);
  const double channel = medianOf(channelRates);
  std::printf("\nbroadcasts echoed by the fake channel server, %d per run in windows of %d (median of %d runs)\n",
              count, window, runs);
  std::printf("  %-44s %10.0f msg/s\n", "bare Beast websocket client", bare);
  std::printf("  %-44s %10.0f msg/s %8.2fx   goal: at least 0.5x (%s)\n", "through one channel", channel,
              channel / bare, channel >= 0.5 * bare ? "met" : "missed");
}

}  // namespace

// With an argument, "decode" or "echo", runs only that part (to profile it, say).
int main(int argc, char** argv) {
  const std::string part = argc > 1 ? argv[1] : "";
  if (part.empty() || part == "decode") decodeBenchmark();
  if (part.empty() || part == "echo") echoBenchmark();
  return 0;
}
