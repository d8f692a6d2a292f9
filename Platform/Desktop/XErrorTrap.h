#pragma once

#include <atomic>

typedef struct _XDisplay Display;

namespace pelk::desktop {

// Catches the errors the X server sends about the requests one display makes while the trap is
// set, in place of the process's error handler. The server may refuse any request (a size beyond
// its limits, too little memory to attach a segment), and GDK's handler ends the process on any
// error it was not told to expect.
//
// Errors about requests made before the trap was set, or about other displays, go on to the
// handler that was in place (GDK's, with its own traps). It sits at Xlib's level, so it works on
// any display: GDK's, or a connection of its own.
//
// Lifetime: traps from construction until destroyed, which first waits for the server to have
// answered every request made meanwhile (an error about one of them must not reach GDK's handler
// once the trap is gone). Traps nest: the innermost one set for a display catches; they end in
// the reverse order of their making (scopes).
// Thread-safety: the thread that uses the display, where the process uses Xlib from that thread
// alone while a trap lives (as GTK does): Xlib calls the handler, the process's, on whichever
// thread reads an error, and no other thread may set one meanwhile. Time-outs: none; sync and the
// destructor wait for one round trip to the server (XSync).
class XErrorTrap {
 public:
  explicit XErrorTrap(Display* display);
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // Waits for the server to have handled every request made so far, and gives the code of the
  // first error it sent about one made since the trap was set (BadAlloc, BadAccess, ...); 0 when
  // none.
  int sync();

 private:
  struct Handler;

  Display* const display_;
  const unsigned long firstRequest_;
  int errorCode_ = 0;
  XErrorTrap* const outer_;
  // The handler in place before the outermost trap: Xlib's XErrorHandler, kept without its type,
  // which only Xlib's header (and its macros) can name.
  void (*previousHandler_)() = nullptr;

  static std::atomic<XErrorTrap*> innermost_;
  // The handler in place before the first trap: where errors no trap takes go.
  static std::atomic<void (*)()> baseHandler_;
};

}  // namespace pelk::desktop
