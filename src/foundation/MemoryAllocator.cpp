#include "foundation/MemoryAllocator.h"

#include <malloc.h>

namespace ombrix {

void configureMemoryAllocator()
{
    // Setting either threshold also stops malloc from moving both on its own.
    mallopt(M_MMAP_THRESHOLD, int(kMallocMapThreshold));
    mallopt(M_TRIM_THRESHOLD, int(kMallocTrimThreshold));
    mallopt(M_ARENA_MAX, kMallocArenas);
}

} // namespace ombrix
