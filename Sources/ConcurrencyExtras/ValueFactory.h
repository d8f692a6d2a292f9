#pragma once

#include <type_traits>

namespace pelk::concurrency_extras {

// A closure that produces a Value (and may throw), as opposed to a Value itself: the isolated
// containers take either, and run a closure only once their own lock or actor exists.
template <class Factory, class Value>
concept ValueFactory = std::is_invocable_r_v<Value, Factory&> && !std::is_convertible_v<Factory, Value>;

}  // namespace pelk::concurrency_extras
