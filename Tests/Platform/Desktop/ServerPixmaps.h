#pragma once

#include <cstdint>
#include <optional>

typedef struct _XDisplay Display;

namespace pelk::test {

// The bytes of the pixmaps the X server holds for `display`'s client now, as its X-Resource
// extension counts them (a pixmap's rows, padded, for each pixmap of the client); none where the
// server has no such extension. For what a client leaves in the server's memory.
//
// Thread-safety: the thread that uses `display`. Time-outs: none; one round trip to the server.
std::optional<std::uint64_t> pixmapBytesHeldBy(Display* display);

}  // namespace pelk::test
