#include "platform/Heap.h"

#include <malloc.h>

namespace platform {

void tuneHeapForManySmallObjects() noexcept {
    // Without fast bins a freed small block is merged at once; with them the
    // blocks of a dropped tree wait for a sweep that the next large request
    // starts, and each sweep walks them all again.
    (void)::mallopt(M_MXFAST, 0);
}

}  // namespace platform
