/*
 * Maps raw numbers back to issue types and hashes an issue so that it agrees with its defaulted
 * equality.
 */
#include "Sources/TestOverlay/_XCTIssue.h"

#include <boost/container_hash/hash.hpp>

namespace pelk::test_overlay {

std::optional<_XCTIssue::IssueType> _XCTIssue::issueType(std::int64_t rawValue) {
  // Only 0 to 5 name a case: 6 or -1 give none, rather than an enum value outside its cases.
  if (rawValue < 0 || rawValue > 5) return std::nullopt;
  return static_cast<IssueType>(rawValue);
}

std::size_t _XCTIssue::hashValue() const {
  std::size_t seed = 0;
  boost::hash_combine(seed, rawValue(type));
  boost::hash_combine(seed, compactDescription);
  // The 0 or 1 tag feeds different input for an absent detail and an empty one, just as equality
  // tells them apart.
  if (detailedDescription) {
    boost::hash_combine(seed, 1);
    boost::hash_combine(seed, *detailedDescription);
  } else {
    boost::hash_combine(seed, 0);
  }
  return seed;
}

}  // namespace pelk::test_overlay
