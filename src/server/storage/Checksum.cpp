#include "server/storage/Checksum.h"

#include <xxhash.h>
#if defined(__x86_64__)
// The library's own update with a runtime choice of the widest vector code the
// processor runs (AVX2 where it has it); the plain update is built for SSE2 only.
#define XXH_DISPATCH_DISABLE_REPLACE
#include <xxh_x86dispatch.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace ombrix::server::storage {

struct Checksum::State {
    State()
        : state(XXH3_createState())
    {
        if (!state)
            throw std::bad_alloc();
        XXH3_128bits_reset(state);
    }
    ~State() { XXH3_freeState(state); }
    XXH3_state_t *state;
};

Checksum::Checksum()
    : m_state(std::make_unique<State>())
{
}

Checksum::~Checksum() = default;

void Checksum::update(const char *data, std::size_t size)
{
#if defined(__x86_64__)
    XXH3_128bits_update_dispatch(m_state->state, data, size);
#else
    XXH3_128bits_update(m_state->state, data, size);
#endif
    m_size += size;
}

std::string Checksum::text() const
{
    const XXH128_hash_t hash = XXH3_128bits_digest(m_state->state);
    char digits[33];
    std::snprintf(digits, sizeof digits, "%016llx%016llx", static_cast<unsigned long long>(hash.high64),
        static_cast<unsigned long long>(hash.low64));
    return std::string("xxh3-128:") + digits;
}

bool Checksum::ofFile(int fd, std::uint64_t size, Checksum &into)
{
    // Copied out, not mapped: a file may hold fewer bytes than it should.
    return copiedOut(fd, 0, size, into);
}

bool Checksum::ofWrittenRange(int fd, std::uint64_t from, std::uint64_t size, Checksum &into)
{
    // The file's pages are read where they are (mapped a window at a time, which also
    // keeps them from counting long in the resident size), or copied out when they
    // cannot be mapped. A window maps only bytes the file holds; each costs a mapping and
    // its undoing (which every processor that ran the service's threads hears of), so
    // the window is a few megabytes, more than a chunk's checksum is fed at a time.
    constexpr std::uint64_t kWindow = std::uint64_t(8) << 20;
    static const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    std::uint64_t done = 0;
    while (done < size) {
        const std::uint64_t at = from + done;
        const std::uint64_t start = at / page * page;
        const std::uint64_t want = std::min(kWindow, size - done);
        const std::size_t length = static_cast<std::size_t>(at + want - start);
        void *view = ::mmap(nullptr, length, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, static_cast<off_t>(start));
        if (view == MAP_FAILED)
            return copiedOut(fd, at, size - done, into);
        into.update(static_cast<const char *>(view) + (at - start), static_cast<std::size_t>(want));
        ::munmap(view, length);
        done += want;
    }
    return true;
}

bool Checksum::copiedOut(int fd, std::uint64_t from, std::uint64_t size, Checksum &into)
{
    std::vector<char> piece(std::size_t(256) << 10);
    std::uint64_t done = 0;
    while (done < size) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - done));
        const ssize_t n = ::pread(fd, piece.data(), want, static_cast<off_t>(from + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        into.update(piece.data(), static_cast<std::size_t>(n));
        done += static_cast<std::uint64_t>(n);
    }
    return true;
}

} // namespace ombrix::server::storage
