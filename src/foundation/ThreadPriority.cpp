#include "foundation/ThreadPriority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace ombrix {

namespace {

id_t currentThreadID()
{
    return id_t(::syscall(SYS_gettid));
}

} // namespace

int currentThreadNice()
{
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, currentThreadID());
    return errno == 0 ? nice : 0;
}

bool lowerCurrentThreadPriority(int nice)
{
    if (currentThreadNice() >= nice)
        return true;
    return ::setpriority(PRIO_PROCESS, currentThreadID(), nice) == 0;
}

} // namespace ombrix
