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

WrittenPages::~WrittenPages()
{
    unmap();
    if (m_owned)
        ::close(m_fd);
}

void WrittenPages::unmap()
{
    if (m_view)
        ::munmap(m_view, m_viewLength);
    m_view = nullptr;
}

bool WrittenPages::feed(std::uint64_t from, std::uint64_t size, Checksum &into)
{
    // Past the file's end when it is made, the window is filled by the writes that follow.
    constexpr std::size_t kWindow = std::size_t(8) << 20;
    static const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    std::uint64_t done = 0;
    while (done < size) {
        const std::uint64_t at = from + done;
        if (!m_view || at < m_viewFrom || at >= m_viewFrom + m_viewLength) {
            unmap();
            const std::uint64_t start = at / page * page;
            void *view = ::mmap(nullptr, kWindow, PROT_READ, MAP_SHARED, m_fd, static_cast<off_t>(start));
            if (view == MAP_FAILED)
                return Checksum::copiedOut(m_fd, at, size - done, into);
            m_view = static_cast<char *>(view);
            m_viewFrom = start;
            m_viewLength = kWindow;
        }
        const std::size_t offset = static_cast<std::size_t>(at - m_viewFrom);
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, m_viewLength - offset));
        // The pages in one call; a system without it faults them in instead. A file cut
        // shorter than it should be is read the careful way, which notices.
        const std::size_t pageStart = offset / page * page;
        if (::madvise(m_view + pageStart, offset - pageStart + want, MADV_POPULATE_READ) != 0 && errno != EINVAL)
            return Checksum::copiedOut(m_fd, at, size - done, into);
        into.update(m_view + offset, want);
        done += want;
    }
    return true;
}

} // namespace ombrix::server::storage
