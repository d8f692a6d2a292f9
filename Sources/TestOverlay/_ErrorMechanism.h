#pragma once

#include <exception>

#include "Platform/Core/Result.h"

namespace pelk::test_overlay {

// Outcomes that give their value or throw their error: specialise with `using Output` and
// `static Output get(const M&)`. core::Result is one (success gives the value, failure throws).
template <class M>
struct _ErrorMechanism;

template <class T, class E>
struct _ErrorMechanism<core::Result<T, E>> {
  using Output = T;
  static Output get(const core::Result<T, E>& outcome) { return outcome.get(); }
};

template <class M>
concept ErrorMechanism = requires(const M& outcome) {
  typename _ErrorMechanism<M>::Output;
  _ErrorMechanism<M>::get(outcome);
};

static_assert(ErrorMechanism<core::Result<int>> && ErrorMechanism<core::Result<void>>);

}  // namespace pelk::test_overlay
