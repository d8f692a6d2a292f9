#include "Sources/Helpers/HTTPResponse.h"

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
  for (const auto& [name, value] : received) {
    bool joined = false;
    for (auto& entry : combined) {
      if (core::HeaderFields::namesEqual(entry.first, name)) {
        entry.second += ", ";
        entry.second += value;
        joined = true;
        break;
      }
    }
    if (!joined) combined.emplace_back(name, value);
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
