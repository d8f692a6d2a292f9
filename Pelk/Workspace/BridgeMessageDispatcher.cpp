/*
 * Routes a page message to the handler member named by its type, reading payload members through
 * typed helpers that treat a missing payload, a missing member or a wrong JSON type as absent. The
 * text form parses first and reports malformed text without calling the handler. Unknown types
 * report unknownType; a known type reports dispatched even when a required member was missing and
 * nothing was called.
 */
#include "Pelk/Workspace/BridgeMessageDispatcher.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "Platform/Core/URL.h"

namespace pelk {

namespace {

using nlohmann::json;
using Payload = BridgeMessageHandler::Payload;

// Null when there is no payload or no such member; the pointer points into the payload and is
// valid only as long as the payload is.
const json* member(const Payload& payload, const char* name) {
  if (!payload) return nullptr;
  const auto found = payload->find(name);
  return found == payload->end() ? nullptr : &*found;
}

std::optional<std::string> text(const Payload& payload, const char* name) {
  const json* value = member(payload, name);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// The page's numbers are JavaScript's doubles: an integer is any number with an integral value.
std::optional<std::int64_t> integer(const Payload& payload, const char* name) {
  const json* value = member(payload, name);
  if (!value) return std::nullopt;
  if (value->is_number_integer()) {
    // An unsigned JSON value above the int64 maximum would wrap on conversion, so it counts as no
    // integer.
    if (value->is_number_unsigned() &&
        value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return value->get<std::int64_t>();
  }
  if (value->is_number_float()) {
    const double number = value->get<double>();
    // A float must be finite, whole and no larger than 2^53 in size, where JavaScript numbers are
    // exact: 200.0 gives 200, while 200.5 and 1e300 give nothing.
    if (!std::isfinite(number) || number != std::trunc(number) || std::fabs(number) > 9.007199254740992e15) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
  }
  return std::nullopt;
}

}  // namespace

BridgeMessageDispatcher::Outcome BridgeMessageDispatcher::dispatch(std::string_view body,
                                                                   BridgeMessageHandler& handler) {
  const auto message = BridgeMessage::parse(body);
  if (!message) return Outcome::malformed;
  return dispatch(*message, handler);
}

BridgeMessageDispatcher::Outcome BridgeMessageDispatcher::dispatch(const BridgeMessage& message,
                                                                   BridgeMessageHandler& handler) {
  const std::string& type = message.type;
  const Payload& payload = message.payload;
  if (type == "bridgeReady") {
    handler.bridgeReady();
  } else if (type == "webAppReady") {
    handler.webAppReady();
  } else if (type == "setWindowTitle") {
    if (auto title = text(payload, "title")) handler.setWindowTitle(std::move(*title));
  } else if (type == "openExternal") {
    auto url = text(payload, "url");
    // The URL only has to parse here; which schemes may open is left to the handler.
    if (url && core::URL::parse(*url)) handler.openExternal(std::move(*url));
  } else if (type == "copyToClipboard") {
    if (auto copied = text(payload, "text")) handler.copyToClipboard(std::move(*copied));
  } else if (type == "showNotification") {
    handler.showNotification(text(payload, "id"), text(payload, "title").value_or("Pelk"),
                             text(payload, "body").value_or(""));
  } else if (type == "requestAuth") {
    handler.requestAuth();
  } else if (type == "signOut") {
    handler.signOut();
  } else if (type == "documentListUpdated") {
    handler.documentListUpdated(payload);
  } else if (type == "layoutModeChanged") {
    if (auto mode = text(payload, "mode")) handler.layoutModeChanged(std::move(*mode));
  } else if (type == "videoRoomStateChanged") {
    handler.videoRoomStateChanged(payload);
  } else if (type == "sessionStateChanged") {
    handler.sessionStateChanged(payload);
  } else if (type == "activeOrgChanged") {
    handler.activeOrgChanged(payload);
  } else if (type == "syncStatusChanged") {
    if (auto status = text(payload, "status")) handler.syncStatusChanged(std::move(*status));
  } else if (type == "syncAllProjects") {
    handler.syncAllProjects(payload);
  } else if (type == "projectListChanged") {
    handler.projectListChanged(payload);
  } else if (type == "networkRequestCompleted") {
    auto method = text(payload, "method");
    auto url = text(payload, "url");
    const auto statusCode = integer(payload, "statusCode");
    const auto durationMs = integer(payload, "durationMs");
    // All four members are required; if any is missing the handler is not called, yet the outcome
    // is still dispatched.
    if (!method || !url || !statusCode || !durationMs) return Outcome::dispatched;
    handler.networkRequestCompleted(std::move(*method), std::move(*url), *statusCode, *durationMs);
  } else {
    return Outcome::unknownType;
  }
  return Outcome::dispatched;
}

}  // namespace pelk
