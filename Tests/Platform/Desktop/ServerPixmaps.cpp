#include "Tests/Platform/Desktop/ServerPixmaps.h"

// Xlib's internal header, for the request the extension's own library (not installed) would
// make; it defines min and max, so nothing of the standard library's comes after it.
#include <X11/Xlibint.h>
#include <X11/extensions/XResproto.h>

namespace pelk::test {

// Named as Xlib's request macros name it.
std::optional<std::uint64_t> pixmapBytesHeldBy(Display* dpy) {
  int opcode = 0;
  int firstEvent = 0;
  int firstError = 0;
  if (!XQueryExtension(dpy, XRES_NAME, &opcode, &firstEvent, &firstError)) return std::nullopt;
  // Any id of this client's names it: one it has not used.
  const XID own = XAllocID(dpy);
  LockDisplay(dpy);
  xXResQueryClientPixmapBytesReq* request = nullptr;
  GetReq(XResQueryClientPixmapBytes, request);
  request->reqType = static_cast<CARD8>(opcode);
  request->XResReqType = X_XResQueryClientPixmapBytes;
  request->xid = static_cast<CARD32>(own);
  xXResQueryClientPixmapBytesReply reply{};
  const Status answered = _XReply(dpy, reinterpret_cast<xReply*>(&reply), 0, xTrue);
  UnlockDisplay(dpy);
  SyncHandle();
  if (!answered) return std::nullopt;
  return (std::uint64_t{reply.bytes_overflow} << 32) | reply.bytes;
}

}  // namespace pelk::test
