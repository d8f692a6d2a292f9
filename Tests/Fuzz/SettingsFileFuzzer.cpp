// Arbitrary text read as the settings store's file (settings.json), then written back as the
// store writes it after a change. Besides memory and undefined-behaviour faults, it stops when:
// - a text is refused without a problem named, or taken with one;
// - what the writer writes for the values read does not read back to the same values, each of
//   the same kind (a whole number stays one, a number with a fraction stays one).

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "Platform/Core/SettingsFile.h"

namespace {

using pelk::core::SettingsFile;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "SettingsFileFuzzer: %s\n", what);
  std::abort();
}

// The kind the store tells apart: whole numbers (signed or not) read alike, a number with a
// fraction reads otherwise.
nlohmann::json::value_t kind(const nlohmann::json& value) {
  return value.is_number_unsigned() ? nlohmann::json::value_t::number_integer : value.type();
}

// Equal values of the same kinds throughout (JSON itself calls 1 and 1.0 equal; the store reads
// them differently).
bool same(const nlohmann::json& a, const nlohmann::json& b) {
  if (kind(a) != kind(b)) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto entry = a.begin(); entry != a.end(); ++entry) {
      const auto other = b.find(entry.key());
      if (other == b.end() || !same(entry.value(), *other)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t index = 0; index < a.size(); ++index) {
      if (!same(a[index], b[index])) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const SettingsFile::Reading reading = SettingsFile::read(text);
  if (reading.values.has_value() == !reading.problem.empty()) fail("a reading has both values and a problem, or neither");
  if (!reading.values) return 0;
  if (!reading.values->is_object()) fail("values that are no object were taken");
  const SettingsFile::Reading again = SettingsFile::read(SettingsFile::write(*reading.values));
  if (!again.values) fail("the written settings do not read back");
  if (!same(*again.values, *reading.values)) fail("the written settings read back as other values");
  return 0;
}
