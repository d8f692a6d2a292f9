// Arbitrary text read as one message the page posts to the native bridge, and dispatched to a
// handler that records what it is asked, as the web view's coordinator is. Besides memory and
// undefined-behaviour faults, it stops when:
// - the dispatcher and the reader disagree on whether the text is a message;
// - a message, written back as the bridge writes messages, does not read back to itself;
// - one message makes more than one call, or a call of a member that is not its type's;
// - a call carries something else than the message's own member (a text, a payload), a URL
//   that does not parse, or a number that is not the payload's integral value;
// - a known type is reported unknown, or the other way round.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Pelk/Workspace/BridgeMessage.h"
#include "Pelk/Workspace/BridgeMessageDispatcher.h"
#include "Pelk/Workspace/BridgeMessageHandler.h"
#include "Platform/Core/URL.h"

namespace {

using pelk::BridgeMessage;
using pelk::BridgeMessageDispatcher;
using Payload = pelk::BridgeMessageHandler::Payload;
using Outcome = BridgeMessageDispatcher::Outcome;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "BridgeMessageFuzzer: %s\n", what);
  std::abort();
}

const std::set<std::string, std::less<>> knownTypes{
    "bridgeReady",         "webAppReady",           "setWindowTitle",      "openExternal",
    "copyToClipboard",     "showNotification",      "requestAuth",         "signOut",
    "documentListUpdated", "layoutModeChanged",     "videoRoomStateChanged", "sessionStateChanged",
    "activeOrgChanged",    "syncStatusChanged",     "syncAllProjects",     "projectListChanged",
    "networkRequestCompleted"};

std::optional<std::string> text(const Payload& payload, const char* name) {
  if (!payload) return std::nullopt;
  const auto found = payload->find(name);
  if (found == payload->end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Checks each call against the message being dispatched.
class CheckingHandler final : public pelk::BridgeMessageHandler {
 public:
  explicit CheckingHandler(const BridgeMessage& message) : message_(message) {}

  std::vector<std::string> calls;

  void bridgeReady() override { called("bridgeReady"); }
  void webAppReady() override { called("webAppReady"); }
  void setWindowTitle(std::string title) override {
    called("setWindowTitle");
    expectMember("title", title);
  }
  void openExternal(std::string url) override {
    called("openExternal");
    expectMember("url", url);
    if (!pelk::core::URL::parse(url)) fail("openExternal was given a URL that does not parse");
  }
  void copyToClipboard(std::string copied) override {
    called("copyToClipboard");
    expectMember("text", copied);
  }
  void showNotification(std::optional<std::string> identifier, std::string title, std::string body) override {
    called("showNotification");
    if (identifier != text(message_.payload, "id")) fail("showNotification's identifier is not the payload's");
    if (title != text(message_.payload, "title").value_or("Pelk")) fail("showNotification's title is not the payload's");
    if (body != text(message_.payload, "body").value_or("")) fail("showNotification's body is not the payload's");
  }
  void requestAuth() override { called("requestAuth"); }
  void signOut() override { called("signOut"); }
  void documentListUpdated(const Payload& payload) override { calledWith("documentListUpdated", payload); }
  void layoutModeChanged(std::string mode) override {
    called("layoutModeChanged");
    expectMember("mode", mode);
  }
  void videoRoomStateChanged(const Payload& payload) override { calledWith("videoRoomStateChanged", payload); }
  void sessionStateChanged(const Payload& payload) override { calledWith("sessionStateChanged", payload); }
  void activeOrgChanged(const Payload& payload) override { calledWith("activeOrgChanged", payload); }
  void syncStatusChanged(std::string status) override {
    called("syncStatusChanged");
    expectMember("status", status);
  }
  void syncAllProjects(const Payload& payload) override { calledWith("syncAllProjects", payload); }
  void projectListChanged(const Payload& payload) override { calledWith("projectListChanged", payload); }
  void networkRequestCompleted(std::string method, std::string url, std::int64_t statusCode,
                               std::int64_t durationMs) override {
    called("networkRequestCompleted");
    expectMember("method", method);
    expectMember("url", url);
    expectNumber("statusCode", statusCode);
    expectNumber("durationMs", durationMs);
  }

 private:
  void called(const char* member) {
    calls.emplace_back(member);
    if (calls.size() > 1) fail("one message made more than one call");
    if (message_.type != member) fail("a message called the member of another type");
  }
  void calledWith(const char* member, const Payload& payload) {
    called(member);
    if (payload != message_.payload) fail("a state message handed on another payload than its own");
  }
  void expectMember(const char* name, const std::string& value) {
    if (text(message_.payload, name) != value) fail("a call carried another text than the payload's member");
  }
  // The payload's number, integral, with the same value.
  void expectNumber(const char* name, std::int64_t value) {
    const auto& member = message_.payload->at(name);
    if (member.is_number_float()) {
      const double number = member.get<double>();
      if (std::fabs(number) > 9007199254740992.0) fail("a number beyond JavaScript's exact integers was taken");
      if (number != static_cast<double>(value)) fail("a number was taken with another value");
    } else if (member.is_number_unsigned()) {
      if (value < 0 || member.get<std::uint64_t>() != static_cast<std::uint64_t>(value)) {
        fail("a number was taken with another value");
      }
    } else if (!member.is_number_integer() || member.get<std::int64_t>() != value) {
      fail("a number was taken with another value");
    }
  }

  const BridgeMessage& message_;
};

// The message as the bridge writes one ({"type", "payload"}).
std::string written(const BridgeMessage& message) {
  nlohmann::json json{{"type", message.type}};
  if (message.payload) json["payload"] = *message.payload;
  return json.dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const std::optional<BridgeMessage> message = BridgeMessage::parse(body);
  if (!message) {
    BridgeMessage none;
    CheckingHandler handler(none);
    if (BridgeMessageDispatcher::dispatch(body, handler) != Outcome::malformed) {
      fail("the dispatcher took text that the reader refuses");
    }
    if (!handler.calls.empty()) fail("text that is no message made a call");
    return 0;
  }
  if (message->payload && !message->payload->is_object()) fail("a payload that is not an object was kept");

  const std::optional<BridgeMessage> again = BridgeMessage::parse(written(*message));
  if (!again) fail("a message written back does not read again");
  if (!(*again == *message)) fail("a message written back reads as another");

  CheckingHandler handler(*message);
  const Outcome outcome = BridgeMessageDispatcher::dispatch(body, handler);
  if (outcome == Outcome::malformed) fail("the dispatcher refused a message the reader takes");
  const bool known = knownTypes.contains(message->type);
  if ((outcome == Outcome::unknownType) == known) fail("a type was taken as known or unknown wrongly");
  return 0;
}
