#include "Sources/Helpers/URLQueryItems.h"

#include <string>
#include <string_view>

namespace pelk::helpers {

namespace {

// A query item keeps the letters, digits, "-", ".", "_", "~", "/" and "?": what a URL's query
// allows, less the sub-delimiters and the characters that split items.
std::string encoded(std::string_view text) { return core::percentEncode(text, "/?"); }

}  // namespace

void appendQueryItems(core::URL& url, const std::vector<QueryItem>& items) {
  if (items.empty()) return;
  const std::string_view text = url.string();
  const std::string_view path = url.rawPath();
  const std::optional<std::string_view> query = url.rawQuery();
  // The query's runs are views into the text; where they end, the fragment (if any) begins.
  const std::size_t pathEnd = static_cast<std::size_t>(path.data() - text.data()) + path.size();
  const std::size_t queryEnd = query ? static_cast<std::size_t>(query->data() - text.data()) + query->size() : pathEnd;

  std::string rebuilt(text.substr(0, pathEnd));
  rebuilt += '?';
  if (query && !query->empty()) rebuilt += *query;
  bool first = !query || query->empty();
  for (const QueryItem& item : items) {
    if (!first) rebuilt += '&';
    first = false;
    rebuilt += encoded(item.name);
    if (item.value) {
      rebuilt += '=';
      rebuilt += encoded(*item.value);
    }
  }
  rebuilt += text.substr(queryEnd);
  if (auto appended = core::URL::parseEncoded(rebuilt)) url = std::move(*appended);
}

core::URL appendingQueryItems(core::URL url, const std::vector<QueryItem>& items) {
  appendQueryItems(url, items);
  return url;
}

void appendOrUpdate(std::vector<QueryItem>& items, QueryItem item) {
  for (QueryItem& existing : items) {
    if (existing.name == item.name) {
      existing = std::move(item);
      return;
    }
  }
  items.push_back(std::move(item));
}

}  // namespace pelk::helpers
