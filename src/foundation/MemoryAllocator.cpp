#include "foundation/MemoryAllocator.h"

#include <malloc.h>
#include <sys/prctl.h>

namespace ombrix {

void configureMemoryAllocator()
{
    // Setting either threshold also stops malloc from moving both on its own.
    mallopt(M_MMAP_THRESHOLD, int(kMallocMapThreshold));
    mallopt(M_TRIM_THRESHOLD, int(kMallocTrimThreshold));
    mallopt(M_ARENA_MAX, kMallocArenas);
    // Huge pages off (see the header): the encoder asks for them on its large buffers,
    // which are now mappings of their own, and a huge page is faulted in whole where the
    // encoder writes a part of it.
    prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
}

namespace {
std::mutex &programStarts()
{
    static std::mutex starts;
    return starts;
}
} // namespace

HugePagesForStartedPrograms::HugePagesForStartedPrograms()
    : m_lock(programStarts())
    , m_turnBackOff(prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0) == 1)
{
    if (m_turnBackOff)
        prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0);
}

HugePagesForStartedPrograms::~HugePagesForStartedPrograms()
{
    if (m_turnBackOff)
        prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
}

} // namespace ombrix
