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
    // The same for the `size` bytes from `from` that the caller has just written to the
    // file and that no one can cut shorter meanwhile: they are read through a mapping,
    // where they are in memory, rather than copied out.
    static bool ofWrittenRange(int fd, std::uint64_t from, std::uint64_t size, Checksum &into);

private:
    static bool copiedOut(int fd, std::uint64_t from, std::uint64_t size, Checksum &into);

    struct State;
    std::unique_ptr<State> m_state;
    std::uint64_t m_size = 0;
};

} // namespace ombrix::server::storage
