#pragma once

#include <iterator>

namespace pelk::test_overlay {

// Types whose values can be listed: specialise with `static ... allCases()` giving a range of the
// cases in order. An opt-in, since C++ cannot enumerate an enum's cases.
template <class T>
struct CaseIterable;

template <class T>
concept HasAllCases = requires {
  std::begin(CaseIterable<T>::allCases());
  std::end(CaseIterable<T>::allCases());
};

}  // namespace pelk::test_overlay
