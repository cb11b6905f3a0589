#pragma once

// What this process holds of memory, for tests that something gives it back.

#include <QFile>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace ombrix::test {

// Bytes malloc hands out now, from its arenas and from mappings of its own.
inline std::size_t mallocInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Whether the page holding `address` is mapped in this process.
inline bool isMapped(const void *address)
{
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    void *start = reinterpret_cast<void *>(std::uintptr_t(address) / page * page);
    return msync(start, page, MS_ASYNC) == 0 || errno != ENOMEM;
}

// The resident size of this process, in bytes.
inline std::int64_t residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

} // namespace ombrix::test
