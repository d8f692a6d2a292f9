// Decoding and encoding a realtime-shaped payload as AnyJSON against nlohmann::json's own parse
// and dump of the same text. AnyJSON should stay within 1.3x of nlohmann for each.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "Sources/Helpers/AnyJSON.h"

using namespace pelk::helpers;

namespace {

// About 64 KiB of realtime messages: {topic, event, payload, ref} with postgres-change records
// (nested objects, texts, integers, doubles, booleans, nulls) and presence-like arrays.
const std::string& payloadText() {
  // Built once, on the first call, and shared by all four benchmarks, so each one decodes or
  // encodes exactly the same text.
  static const std::string text = [] {
    JSONArray messages;
    std::string encoded;
    // Each pass adds one message and re-encodes the whole array, so the loop stops at the first
    // encoding of at least 64 * 1024 bytes; the text can run past that by up to one message.
    for (int i = 0; encoded.size() < 64 * 1024; ++i) {
      JSONObject record{{"id", i},
                        {"name", "Project " + std::to_string(i) + " \xe2\x80\x94 caf\xc3\xa9"},
                        {"owner_id", "5f1c" + std::to_string(i * 7919) + "-aa10-4b2e-9c3d-1e2f3a4b5c6d"},
                        {"created_at", "2024-05-01T12:30:45.123"},
                        {"score", 0.25 * i},
                        {"archived", i % 3 == 0},
                        {"parent_id", nullptr},
                        {"tags", JSONArray{"sync", "share", std::to_string(i)}},
                        {"settings", JSONObject{{"color", "#12ab34"}, {"limit", 1000 + i}, {"note", "line\n\"q\""}}}};
      JSONObject payload{{"data",
                          JSONObject{{"schema", "public"},
                                     {"table", "projects"},
                                     {"commit_timestamp", "2024-05-01T12:30:45.123Z"},
                                     {"type", "UPDATE"},
                                     {"record", record},
                                     {"old_record", JSONObject{{"id", i}}},
                                     {"errors", nullptr}}},
                         {"ids", JSONArray{i, i + 1, i + 2}}};
      messages.push_back(JSONObject{{"topic", "realtime:org-" + std::to_string(i % 5)},
                                    {"event", "postgres_changes"},
                                    {"payload", payload},
                                    {"ref", std::to_string(i)}});
      // This encoding is the text that is returned, so nlohmann parses AnyJSON's own output rather
      // than text it wrote itself.
      encoded = AnyJSON::encoder().encode(AnyJSON(messages));
    }
    return encoded;
  }();
  return text;
}

void decodeAnyJSON(benchmark::State& state) {
  const std::string& text = payloadText();
  // DoNotOptimize keeps the decoded value alive, so the compiler cannot drop the call being
  // measured.
  for (auto _ : state) benchmark::DoNotOptimize(AnyJSON::decoder().decodeValue(text));
  // Bytes per iteration times the iteration count gives a throughput figure, which puts all four
  // benchmarks on one scale for the 1.3x comparison.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void parseNlohmann(benchmark::State& state) {
  const std::string& text = payloadText();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void encodeAnyJSON(benchmark::State& state) {
  const std::string& text = payloadText();
  // Decoding happens once, outside the timed loop, so only the encoding is measured.
  const AnyJSON value = AnyJSON::decoder().decodeValue(text);
  for (auto _ : state) benchmark::DoNotOptimize(AnyJSON::encoder().encode(value));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void dumpNlohmann(benchmark::State& state) {
  const std::string& text = payloadText();
  // As with AnyJSON, the parse happens before the loop, so only dump is timed.
  const nlohmann::json value = nlohmann::json::parse(text);
  for (auto _ : state) benchmark::DoNotOptimize(value.dump());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

}  // namespace

// Registers each function with Google Benchmark under its own name.
BENCHMARK(decodeAnyJSON);
BENCHMARK(parseNlohmann);
BENCHMARK(encodeAnyJSON);
BENCHMARK(dumpNlohmann);
