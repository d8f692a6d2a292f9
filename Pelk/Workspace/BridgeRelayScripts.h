#pragma once

#include <string>

namespace pelk {

// How the page reaches the "pelkBridge" handler without any other frame reaching it.
//
// WebKitGTK says nothing about which frame posted a script message, and a handler registered in
// the page's own script world answers every frame of the page, a frame of another site included.
// So the handler lives in a script world of the client's own (`worldName`), which no page script
// can enter, and two scripts, injected at document start into the web application's top frame
// only, carry the page's messages to it:
//   - `shim`, in the page's world, is the `window.webkit.messageHandlers.pelkBridge.postMessage`
//     the web application calls; it hands each message, as it is, to the top document in a DOM
//     event named `eventName`;
//   - `relay`, in the private world, takes that event first (on the window, as it starts on its
//     way to the top document), ends it there, and posts the message to the handler. WebKit
//     copies the message into that world as it copies a posted message (a structured clone of its
//     own properties).
// A frame of another origin gets neither script: it has no `pelkBridge` (calling it throws a
// TypeError) and may not dispatch events into the top document (SecurityError). Window "message"
// events, which any frame may send, are not listened to.
//
// Messages are JSON values, as the bridge's are; one that cannot be copied (it holds a function,
// say) arrives as null. The shim is installed once per document and cannot be replaced by the
// page's later scripts, and no prototype the page changes later is consulted on a message's way.
// The relay's listener runs before the listeners the page adds, so those do not see the event,
// until a script of the page calls document.open(): that removes the relay's listener with the
// page's, and a listener the page adds before the relay is injected again runs before it, and
// may read or stop the messages. None of this is a guard: the page's world is the page's own, and
// any script of it can post any message; what holds is that no frame of another origin can.
//
// Thread-safety: constants and pure functions, callable from any thread.
class BridgeRelayScripts {
 public:
  static constexpr const char* handlerName = "pelkBridge";
  static constexpr const char* worldName = "pelk-bridge";
  static constexpr const char* eventName = "pelk-bridge-message";

  static std::string shim();   // for the page's world
  static std::string relay();  // for the world named `worldName`
};

}  // namespace pelk
