#include "Sources/Helpers/HTTPResponse.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Platform/Core/HeaderFields.h"
#include "Sources/Helpers/HTTPFieldsUtilities.h"

namespace pelk::helpers {

namespace {

// The reply's fields as the transport's header dictionary: one entry per name (letter case
// ignored, first spelling kept), repeated fields joined with ", ".
HTTPFieldDictionary headerDictionary(const core::HeaderFields& received) {
  std::vector<std::pair<std::string, std::string>> combined;
  // Lower-cased name to its entry, so a reply of many fields is read in one pass.
  std::unordered_map<std::string, std::size_t> entryOf;
  for (const auto& [name, value] : received) {
    std::string key = name;
    for (char& c : key) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    const auto [at, inserted] = entryOf.try_emplace(std::move(key), combined.size());
    if (inserted) {
      combined.emplace_back(name, value);
    } else {
      auto& entry = combined[at->second].second;
      entry += ", ";
      entry += value;
    }
  }
  return HTTPFieldDictionary(combined.begin(), combined.end());
}

}  // namespace

HTTPResponse::HTTPResponse(std::string data, std::shared_ptr<const core::URLResponse> response)
    : data(std::move(data)),
      headers(makeHTTPFields(headerDictionary(response->headers))),
      statusCode(response->statusCode),
      underlyingResponse(std::move(response)) {}

}  // namespace pelk::helpers
