/*
 * Counts closed subpaths as the number of close steps, so consecutive closes each count.
 */
#include "Pelk/Account/ShapePath.h"

#include <algorithm>

namespace pelk {

std::size_t ShapePath::closedSubpathCount() const noexcept {
  return static_cast<std::size_t>(std::count_if(elements.begin(), elements.end(), [](const PathElement& element) {
    return element.kind == PathElement::Kind::close;
  }));
}

}  // namespace pelk
