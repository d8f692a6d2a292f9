#pragma once

#include <vector>

#include "Platform/Core/URL.h"

namespace pelk::helpers {

using QueryItem = core::URL::QueryItem;

// Adds `items` after the URL's query items, percent-encoding each name and value: everything
// but ASCII letters, digits and "-._~/?" becomes "%XX" per UTF-8 byte, so "&", "=", "+" and "#"
// inside an item stay inside it. Nothing already there is replaced, merged or removed (a name
// may then occur twice), and a fragment stays behind the query. An empty list, or a result that
// is not a URL, leaves the URL as it is.
void appendQueryItems(core::URL& url, const std::vector<QueryItem>& items);
core::URL appendingQueryItems(core::URL url, const std::vector<QueryItem>& items);

// Replaces the first item of the same name (exact, letter case counts) with `item`, or appends it.
void appendOrUpdate(std::vector<QueryItem>& items, QueryItem item);

}  // namespace pelk::helpers
