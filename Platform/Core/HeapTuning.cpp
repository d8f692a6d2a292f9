#include "Platform/Core/HeapTuning.h"

#include <malloc.h>

namespace pelk::core {

bool HeapTuning::keepFrameBuffersInHeap() noexcept {
  // mallopt answers 1 when glibc took the setting. Setting either limit also ends glibc's dynamic
  // adjustment of both, which would otherwise move them again after the first large free.
  const bool mapped = mallopt(M_MMAP_THRESHOLD, static_cast<int>(mmapThreshold)) == 1;
  const bool trimmed = mallopt(M_TRIM_THRESHOLD, static_cast<int>(trimThreshold)) == 1;
  return mapped && trimmed;
}

}  // namespace pelk::core
