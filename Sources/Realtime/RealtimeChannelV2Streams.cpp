#include "Sources/Realtime/RealtimeChannelV2.h"

namespace pelk::realtime {

// Placeholder bodies: presenceChange, broadcastStream and system come with the listeners.



}  // namespace pelk::realtime
