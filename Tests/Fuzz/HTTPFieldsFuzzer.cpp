// Arbitrary bytes through the readers of header fields: JSON-coded fields, field collections,
// requests and responses; a raw field list sorted into a request, a response or trailers; and
// field values kept as octets; and a run of changes to a field collection. The first byte picks
// the reader. Besides memory and
// undefined-behaviour faults, it stops when:
// - a reader fails with anything but its typed errors (a response's refused reason phrase is one);
// - a decoded value does not survive encoding and decoding again;
// - a value made legal is not legal, or its octets are not kept;
// - a collection answers a by-name question otherwise than a scan of its fields would, a copy
//   sees a change made after it was taken, or equal collections hash differently.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Core/DecodingError.h"
#include "Sources/HTTPTypes/HTTPField.h"
#include "Sources/HTTPTypes/HTTPFieldSequence.h"
#include "Sources/HTTPTypes/HTTPFields.h"
#include "Sources/HTTPTypes/HTTPParsedFields.h"
#include "Sources/HTTPTypes/HTTPRequest.h"
#include "Sources/HTTPTypes/HTTPResponse.h"
#include "Sources/HTTPTypes/ISOLatin1String.h"
#include "Sources/HTTPTypes/JSONText.h"

namespace {

using namespace pelk::http_types;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "HTTPFieldsFuzzer: %s\n", what);
  std::abort();
}

template <class T>
void decodeAndRoundTrip(std::string_view text) {
  T value = [&] {
    try {
      return decodeJSONText<T>(text);
    } catch (const pelk::core::DecodingError&) {
      throw;
    } catch (const HTTPResponse::DecodingError&) {
      throw;
    } catch (...) {
      fail("a JSON reader failed with an untyped error");
    }
  }();
  try {
    const T again = decodeJSONText<T>(encodeJSONText(value));
    if (!(again == value)) fail("a decoded value changed on a coding round trip");
    if (again.hashValue() != value.hashValue()) fail("equal values hash differently");
  } catch (const pelk::core::DecodingError&) {
    fail("what the writer wrote was refused");
  } catch (const HTTPResponse::DecodingError&) {
    fail("what the writer wrote was refused");
  }
}

// Lines of "name value" split at the first space (so pseudo names keep their colon), read as an
// HTTP/2 decoder would hand them over.
void parseFieldList(std::string_view text) {
  HTTPParsedFields parsed;
  try {
    while (!text.empty()) {
      const auto end = text.find('\n');
      const std::string_view line = text.substr(0, end);
      text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
      const auto space = line.find(' ');
      const auto name = HTTPField::Name::parsed(line.substr(0, space));
      if (!name) continue;
      parsed.add(HTTPField::withLenientValue(*name, space == std::string_view::npos ? "" : line.substr(space + 1)));
    }
    parsed.checkRepeatedFields();
  } catch (const HTTPParsingError&) {
    return;
  }
  for (int form = 0; form < 3; ++form) {
    try {
      if (form == 0) (void)parsed.makeRequest();
      if (form == 1) (void)parsed.makeResponse();
      if (form == 2) (void)parsed.makeTrailerFields();
    } catch (const HTTPParsingError&) {
    } catch (...) {
      fail("a field list failed with an untyped error");
    }
  }
}

void keepOctets(std::string_view octets) {
  const ISOLatin1String string(octets);
  if (string.octets() != octets) fail("ISOLatin1String lost octets");
  if (!(ISOLatin1String::fromStorage(string.storage()) == string)) fail("stored text did not restore the string");
  const HTTPField field(HTTPField::Name::accept(), octets);
  const bool valid = field.withUnsafeBytesOfValue([](auto bytes) { return HTTPField::isValidValue(bytes); });
  if (!valid) fail("a value made legal is not legal");
  if (HTTPField::isValidValue(octets)) {
    const std::string kept = field.withUnsafeBytesOfValue([](auto bytes) {
      return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    });
    if (kept != octets) fail("a legal value was changed");
  }
}

// The collection as a plain list of (canonical name, value) pairs.
using Model = std::vector<std::pair<std::string, std::string>>;

const HTTPField::Name& probeName(unsigned byte) {
  static const HTTPField::Name names[] = {*HTTPField::Name::make("A"), *HTTPField::Name::make("a"),
                                          *HTTPField::Name::make("B"), *HTTPField::Name::make("Cookie"),
                                          *HTTPField::Name::make("cookie"), *HTTPField::Name::make("C")};
  return names[byte % 6];
}

std::vector<std::string> modelValues(const Model& model, const std::string& canonical) {
  std::vector<std::string> values;
  for (const auto& [name, value] : model) {
    if (name == canonical) values.push_back(value);
  }
  return values;
}

HTTPFields fieldsOf(const Model& model) {
  HTTPFields fields;
  for (const auto& [name, value] : model) fields.append(HTTPField(*HTTPField::Name::make(name), value));
  return fields;
}

void checkFields(const HTTPFields& fields, const Model& model) {
  if (fields.size() != model.size()) fail("a collection holds another number of fields than it should");
  for (std::size_t i = 0; i < model.size(); ++i) {
    if (fields[i].name().canonicalName() != model[i].first || fields[i].value() != model[i].second) {
      fail("a collection holds other fields than it should");
    }
  }
}

void check(const HTTPFields& fields, const Model& model) {
  checkFields(fields, model);
  for (unsigned n = 0; n < 6; ++n) {
    const HTTPField::Name& name = probeName(n);
    const auto expected = modelValues(model, name.canonicalName());
    if (fields.values(name) != expected) fail("the values of a name are not those of a scan");
    if (fields.contains(name) == expected.empty()) fail("the presence of a name is not that of a scan");
    std::vector<std::string> walked;
    for (const auto& field : fields.sequence(name)) walked.push_back(field.value());
    if (walked != expected) fail("the fields of a name are not those of a scan");
    std::optional<std::string> joined;
    for (const auto& value : expected) {
      joined = joined ? *joined + (name.canonicalName() == "cookie" ? "; " : ", ") + value : value;
    }
    if (fields.value(name) != joined) fail("the joined value of a name is not that of a scan");
  }
  // Equal collections, in the same order and with the names interleaved otherwise, hash alike.
  Model grouped = model;
  std::stable_sort(grouped.begin(), grouped.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const HTTPFields& other : {fieldsOf(model), fieldsOf(grouped)}) {
    if (!(other == fields) || !(fields == other)) fail("a collection differs from one of the same fields");
    if (other.hashValue() != fields.hashValue()) fail("equal collections hash differently");
  }
}

// Each step: an operation byte, a name byte and what the operation reads; a step whose
// operation byte has its high bit set checks the collection (which builds its index), so runs of
// changes also meet an index that is absent.
void changeFields(std::string_view bytes) {
  std::size_t at = 0;
  const auto next = [&]() -> unsigned { return at < bytes.size() ? static_cast<unsigned char>(bytes[at++]) : 0; };
  HTTPFields fields;
  Model model;
  int counter = 0;
  while (at < bytes.size()) {
    const unsigned operation = next();
    const HTTPField::Name& name = probeName(next());
    const std::string canonical = name.canonicalName();
    const std::string value = std::to_string(counter++);
    const HTTPFields before = fields;
    const Model modelBefore = model;
    const std::size_t count = model.size();
    const auto position = [&](std::size_t bound) -> std::size_t { return bound == 0 ? 0 : next() % bound; };
    // The name's fields replaced position by position, surplus ones removed, the rest appended.
    const auto replaceName = [&](const std::vector<std::string>& values) {
      Model replaced;
      std::size_t placed = 0;
      for (const auto& pair : model) {
        if (pair.first != canonical) {
          replaced.push_back(pair);
        } else if (placed < values.size()) {
          replaced.emplace_back(canonical, values[placed++]);
        }
      }
      for (; placed < values.size(); ++placed) replaced.emplace_back(canonical, values[placed]);
      model = replaced;
    };
    switch (operation % 13) {
      case 0:
        fields.append(HTTPField(name, value));
        model.emplace_back(canonical, value);
        break;
      case 1: {
        const std::size_t p = position(count + 1);
        fields.insert(p, HTTPField(name, value));
        model.insert(model.begin() + static_cast<std::ptrdiff_t>(p), {canonical, value});
        break;
      }
      case 2:
        if (count == 0) break;
        {
          const std::size_t p = position(count);
          fields.set(p, HTTPField(name, value));
          model[p] = {canonical, value};
        }
        break;
      case 3:
        if (count == 0) break;
        {
          const std::size_t p = position(count);
          fields.remove(p);
          model.erase(model.begin() + static_cast<std::ptrdiff_t>(p));
        }
        break;
      case 4: {
        const std::size_t n = position(count + 1);
        fields.removeFirst(n);
        model.erase(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(n));
        break;
      }
      case 5:
        if (count == 0) break;
        fields.removeLast();
        model.pop_back();
        break;
      case 6: {
        std::vector<std::string> values(next() % 3);
        for (auto& each : values) each = std::to_string(counter++);
        fields.setValues(name, values);
        replaceName(values);
        break;
      }
      case 7:
        fields.setValue(name, std::nullopt);
        replaceName({});
        break;
      case 8: {
        const std::size_t first = position(count + 1);
        const std::size_t last = first + position(count - first + 1);
        std::vector<HTTPField> replacement(next() % 3, HTTPField(name, value));
        fields.replaceSubrange(first, last, replacement);
        model.erase(model.begin() + static_cast<std::ptrdiff_t>(first),
                    model.begin() + static_cast<std::ptrdiff_t>(last));
        model.insert(model.begin() + static_cast<std::ptrdiff_t>(first), replacement.size(), {canonical, value});
        break;
      }
      case 9:
        fields.reserve(next());
        break;
      case 10:
        fields.removeAll(next() % 2 == 1);
        model.clear();
        break;
      case 11:
        fields.setValue(name, value + "; " + value);
        replaceName(canonical == "cookie" ? std::vector<std::string>{value, value}
                                          : std::vector<std::string>{value + "; " + value});
        break;
      default: {
        const std::size_t i = position(count);
        const std::size_t j = position(count);
        if (count == 0) break;
        fields.swapAt(i, j);
        std::swap(model[i], model[j]);
        break;
      }
    }
    if (operation & 0x80) check(fields, model);
    checkFields(before, modelBefore);
  }
  check(fields, model);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    switch (data[0] % 7) {
      case 0: decodeAndRoundTrip<HTTPField>(text); break;
      case 1: decodeAndRoundTrip<HTTPFields>(text); break;
      case 2: decodeAndRoundTrip<HTTPRequest>(text); break;
      case 3: decodeAndRoundTrip<HTTPResponse>(text); break;
      case 4: parseFieldList(text); break;
      case 6: changeFields(text); break;
      default: keepOctets(text); break;
    }
  } catch (const pelk::core::DecodingError&) {
  } catch (const HTTPResponse::DecodingError&) {
  }
  return 0;
}
