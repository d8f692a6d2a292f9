#pragma once

#include <vector>

#include "Platform/Core/DecodingError.h"
#include "Sources/Realtime/PresenceV2.h"
#include "Sources/Realtime/RealtimeMessageV2.h"

namespace pelk::realtime {

// What presence listeners receive for one "presence_state" or "presence_diff" message: who
// joined, who left, and the message itself.
class PresenceAction {
 public:
  virtual ~PresenceAction() = default;

  virtual const PresenceMap& joins() const = 0;
  virtual const PresenceMap& leaves() const = 0;
  virtual const RealtimeMessageV2& rawMessage() const = 0;

  // The state of every joined (or left) presence decoded as T, in key order. With
  // `ignoreOtherTypes` a state that does not decode is left out; without it the first failure
  // is thrown (core::DecodingError).
  template <class T>
  std::vector<T> decodeJoins(bool ignoreOtherTypes = true) const {
    return decodeStates<T>(joins(), ignoreOtherTypes);
  }
  template <class T>
  std::vector<T> decodeLeaves(bool ignoreOtherTypes = true) const {
    return decodeStates<T>(leaves(), ignoreOtherTypes);
  }

 private:
  template <class T>
  static std::vector<T> decodeStates(const PresenceMap& map, bool ignoreOtherTypes) {
    std::vector<T> states;
    states.reserve(map.size());
    for (const auto& [key, presence] : map) {
      try {
        states.push_back(presence.template decodeState<T>());
      } catch (const core::DecodingError&) {
        if (!ignoreOtherTypes) throw;
      }
    }
    return states;
  }
};

// The plain record behind PresenceAction.
class PresenceActionImpl final : public PresenceAction {
 public:
  PresenceActionImpl(PresenceMap joins, PresenceMap leaves, RealtimeMessageV2 rawMessage)
      : joins_(std::move(joins)), leaves_(std::move(leaves)), rawMessage_(std::move(rawMessage)) {}

  const PresenceMap& joins() const override { return joins_; }
  const PresenceMap& leaves() const override { return leaves_; }
  const RealtimeMessageV2& rawMessage() const override { return rawMessage_; }

 private:
  PresenceMap joins_;
  PresenceMap leaves_;
  RealtimeMessageV2 rawMessage_;
};

// Turns a "presence_state" message (the payload is the whole map: all joins) or a
// "presence_diff" message (its "joins" and "leaves", each empty when missing) into an action.
// Any other event is read as a diff. Throws core::DecodingError when an entry cannot be read or
// "joins"/"leaves" is not an object.
PresenceActionImpl decodePresenceAction(const RealtimeMessageV2& message);

}  // namespace pelk::realtime
