#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The checksum a stored file is received with: XXH3's 128-bit hash, as
// "xxh3-128:<32 hexadecimal digits>". It tells a file a crash damaged (cut short,
// blocks lost or stale) from the one received; it is no defence against someone who
// changes files on purpose, which needs no crash. Fed as the bytes arrive, it costs a
// small part of writing them.
namespace ombrix::server::storage {

class Checksum {
public:
    Checksum();
    ~Checksum();
    Checksum(const Checksum &) = delete;
    Checksum &operator=(const Checksum &) = delete;

    void update(const char *data, std::size_t size);
    // The checksum of the bytes so far (the stream may go on).
    std::string text() const;
    std::uint64_t size() const { return m_size; }

    // The checksum of the first `size` bytes of the open file `fd` (read from its start),
    // fed to `into`; false when the file holds fewer.
    static bool ofFile(int fd, std::uint64_t size, Checksum &into);
    // Copied out of the file from `from`; false when it holds fewer.
    static bool copiedOut(int fd, std::uint64_t from, std::uint64_t size, Checksum &into);

private:
    struct State;
    std::unique_ptr<State> m_state;
    std::uint64_t m_size = 0;
};

// The pages of a file its writer has just written, read for their checksum where they
// are in memory through one mapping of a few megabytes, reused from feed to feed while
// the file grows into it: undoing a mapping interrupts every processor that ran the
// process's threads, so it is done once per window rather than once per feed. Only
// bytes the file holds are read (pages are brought in for each feed, not by faults).
class WrittenPages {
public:
    explicit WrittenPages(int fd)
        : m_fd(fd)
    {
    }
    // Reads through `fd` and closes it at the end. (A mapping holds on to the open file it
    // was made from, with a lock taken on it: a window meant to outlive a lock is made
    // from a descriptor of its own.)
    struct Owned { };
    WrittenPages(int fd, Owned)
        : m_fd(fd)
        , m_owned(true)
    {
    }
    ~WrittenPages();
    WrittenPages(const WrittenPages &) = delete;
    WrittenPages &operator=(const WrittenPages &) = delete;

    // Feeds `into` with the `size` bytes from `from`, which are in the file and which no
    // one can cut shorter meanwhile; false when they cannot be read.
    bool feed(std::uint64_t from, std::uint64_t size, Checksum &into);

private:
    void unmap();

    int m_fd;
    bool m_owned = false;
    char *m_view = nullptr;
    std::uint64_t m_viewFrom = 0; // the file offset of the view's first byte
    std::size_t m_viewLength = 0;
};

} // namespace ombrix::server::storage
