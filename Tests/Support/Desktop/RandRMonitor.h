#pragma once

#include <string>

typedef struct _XDisplay Display;

namespace pelk::test {

// A monitor of the test's own on the X display ($DISPLAY), as `xrandr --setmonitor` defines one: a
// RandR 1.5 monitor of width x height at the screen's origin over the screen's first output, so
// that it takes the place of the monitor the server makes of that output. Any X client may define
// one; GTK, asked for the display's monitors, then gives this one in that monitor's place.
//
// Defining a monitor tells clients nothing that makes GDK read its monitors again (the server only
// sends the root window a ConfigureNotify of an unchanged size); a change to an output's
// properties does (RandR's OutputPropertyNotify). So each change here, and the monitor's end,
// also sets and deletes a property of that output, and every GTK program on the display (the
// client under test, in another process) then reads its monitors again.
//
// One at a time: GDK knows a monitor by its output, and of two over the same output it gives the
// last one defined.
//
// The server keeps a client's monitors past the end of its connection, for the rest of the
// display's life: each one is named for this process and its own count (the server refuses a
// second monitor of the same name), and is deleted on destruction.
//
// Xvfb (scripts/headless) serves RandR 1.5 with one output, named "screen". It refuses to define a
// monitor again under its own name (BadValue) though the protocol says the new one replaces it:
// a new size deletes the monitor and defines it anew (clients read their monitors only when told,
// after both).
//
// Lifetime: the monitor lives from construction to destruction, on a connection of its own that
// ends with it. Thread-safety: the thread that uses X in this process (the test thread): the
// server's errors about its requests (it may refuse any) are caught by a desktop::XErrorTrap set
// while each call runs, which waits for the answers. Time-outs: none; each call waits for the
// server's answer (a few round trips).
class RandRMonitor {
 public:
  // Defines the monitor (each side 1 to 65535 pixels), and has clients read their monitors again.
  RandRMonitor(int width, int height);
  // Deletes the monitor, and has clients read their monitors again.
  ~RandRMonitor();
  RandRMonitor(const RandRMonitor&) = delete;
  RandRMonitor& operator=(const RandRMonitor&) = delete;

  // Whether the server holds the monitor; error() says why not.
  bool defined() const noexcept { return defined_; }
  const std::string& error() const noexcept { return error_; }

  // Gives the monitor a new size (each side 1 to 65535 pixels, the protocol's range), and has
  // clients read their monitors again. False when the server refused, and the monitor is gone, or
  // for a size out of range, and the monitor stays as it was (error() says which).
  bool resize(int width, int height);

 private:
  // Defines the monitor (after deleting it, when `again`), and tells clients; false when the
  // server refused.
  bool define(int width, int height, bool again);
  // Sets and deletes a property of the output: RandR tells every client that asked (GDK does).
  void announce();
  // False, with the error's text in error_, for an error code of the server's; true for 0.
  bool answered(int errorCode);

  Display* display_ = nullptr;
  // X resources (Xlib's XID and Atom: unsigned long).
  unsigned long root_ = 0;
  unsigned long output_ = 0;
  unsigned long name_ = 0;
  unsigned long announcement_ = 0;
  bool defined_ = false;
  std::string error_;
};

}  // namespace pelk::test
