// pelk-realtime-bench: the realtime client's costs on realtime-shaped traffic, printed as a small
// table (medians of several runs). Not a test: run it by hand, on an otherwise idle machine.
//
// 1. Decoding one "postgres_changes" message of about 64 KiB into its change record (the wire
//    decoder, then the change decoder) against nlohmann::json parsing the same text. Goal: under
//    1 ms, and within 1.5x of nlohmann.
// 2. Broadcast messages per second echoed by the fake channel server to a bare Beast websocket
//    client: the ceiling that a realtime client on the same server is measured against.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Sources/Realtime/PostgresAction.h"
#include "Sources/Realtime/RealtimeMessageV2.h"
#include "Tests/Fakes/FakeChannelServer.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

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

void decodeBenchmark() {
  const std::string text = largeChangeText();
  const double ours = medianMicroseconds(301, [&] {
    auto message = pelk::realtime::RealtimeMessageV2::decode(text);
    auto change = pelk::realtime::decodePostgresChange(message);
    keep(change);
    // LEAD: once the channel's dispatch lands, add "+ dispatch to a stream" as a third row here:
    // the same text through the wire decoder and RealtimeChannelV2::onMessage to a
    // postgresChange<AnyAction> stream, timed until the stream's iterator yields the record.
  });
  const double theirs = medianMicroseconds(301, [&] {
    auto value = json::parse(text);
    keep(value);
  });
  std::printf("decode of one \"postgres_changes\" message, %zu bytes (median of 301 runs)\n", text.size());
  std::printf("  %-44s %10.1f us\n", "wire decoder + change decoder", ours);
  std::printf("  %-44s %10.1f us\n", "nlohmann::json::parse", theirs);
  std::printf("  %-44s %10.2fx   goal: under 1000 us (%s), within 1.5x (%s)\n", "ratio", ours / theirs,
              ours < 1000 ? "met" : "missed", ours <= 1.5 * theirs ? "met" : "missed");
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

void echoBenchmark() {
  constexpr int count = 20000;
  constexpr int window = 64;
  constexpr int runs = 5;
  pelk::fakes::FakeChannelServer server;
  server.echoBroadcasts(true);
  bareClientEchoRate(server.port(), 1000, window);  // warm-up
  std::vector<double> rates;
  for (int run = 0; run < runs; ++run) rates.push_back(bareClientEchoRate(server.port(), count, window));
  std::printf("\nbroadcasts echoed by the fake channel server, %d per run in windows of %d (median of %d runs)\n",
              count, window, runs);
  std::printf("  %-44s %10.0f msg/s\n", "bare Beast websocket client", medianOf(rates));
  // LEAD: once the client and the channel land, add "through one channel" as a second row here:
  // a RealtimeClientV2 on the same server, one subscribed channel with a broadcast listener
  // (self: true), sending the same frames with broadcast() and counting what the listener
  // receives; goal: at least 0.5x the bare client's rate.
}

}  // namespace

int main() {
  decodeBenchmark();
  echoBenchmark();
  return 0;
}
