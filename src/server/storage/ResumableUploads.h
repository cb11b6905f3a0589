#pragma once

#include "server/storage/ObjectStore.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

// Uploads in pieces (the tus 1.0.0 protocol's server side, on files): a session is a
// description and a part file in the storage folder's ".resumable", so it survives a
// restart of the service and any instance sharing the folder goes on with it. The part
// file's length is the offset; a finished part is checked against the announced length
// and renamed to its key. The checksum of a part goes on from chunk to chunk in memory;
// after a restart (or on another instance) the part is read once to take it up again.
//
// Every call blocks on the file system: run it on the blocking pool.
namespace ombrix::server::storage {

struct ResumableSession {
    std::string id;
    std::string key;
    std::string contentType;
    std::uint64_t length = 0;
    std::int64_t expiresAt = 0; // seconds since the epoch
    bool done = false;
};

// A chunk that does not start where the upload stands, or an upload that another
// request is writing to at this moment.
class OffsetConflict : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ResumableUploads {
public:
    struct FileIdentity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        bool operator==(const FileIdentity &) const = default;
    };

    explicit ResumableUploads(const ObjectStore &store);

    ResumableSession create(std::string key, std::string contentType, std::uint64_t length, std::int64_t expiresAt);
    std::optional<ResumableSession> find(std::string_view id) const;
    // The session as the chunk before left it, when that chunk kept the upload's part open
    // for the next (nothing is read): an upload whose part is no longer that file is
    // found out by `append`.
    std::optional<ResumableSession> findKept(std::string_view id) const;
    // How many bytes the upload holds.
    std::uint64_t offsetOf(const ResumableSession &session) const;

    // Appending one chunk, holding the upload's lock from open to the end. A chunk that
    // does not place the upload leaves its part open, unlocked, for the next chunk (on
    // whichever connection it comes), with the checksum and its window.
    class Chunk {
    public:
        ~Chunk();
        Chunk(const Chunk &) = delete;
        Chunk &operator=(const Chunk &) = delete;
        // Sets the file's blocks aside for the next `size` bytes, its length staying the
        // offset, so that the writes fill blocks that are there instead of reserving each
        // as it comes (a fifth less of their time). Where the file system cannot, or has
        // no room, nothing changes: the writes find out as before.
        void reserve(std::uint64_t size);
        // Writes the bytes at the chunk's end. Their checksum is fed apart, by `feed`, with
        // the same bytes in the same order; the two may run at once on two threads.
        void write(const char *data, std::size_t size);
        void feed(const char *data, std::size_t size);
        // Moves `size` bytes out of the pipe `pipe` (its read end, holding them) to the
        // chunk's end. Their checksum is fed once they are in the file, by `feedWritten`.
        void writeFromPipe(int pipe, std::size_t size);
        // Feeds the checksum with the part's bytes from where it stands up to `upTo`, which
        // writes of this chunk have put in the file, read back while they are still in
        // memory; it may run beside the next write, which writes past `upTo`. What is fed
        // is always a beginning of what the file holds.
        void feedWritten(std::uint64_t upTo);
        // After a failure, with no write or feed running: feeds the checksum with what was
        // written and not yet fed, so that it is kept for the next chunk; or forgets it
        // when that cannot be read, for the next chunk to take it again from the file.
        void settleChecksum();
        std::uint64_t offset() const { return m_offset; }
        // Called after the chunk, every write and feed ended: when the upload holds all
        // its bytes, puts the object at its key. Whether it did.
        bool finish();

    private:
        friend class ResumableUploads;
        Chunk(const ResumableUploads &uploads, ResumableSession session, int fd, std::uint64_t offset);
        const ResumableUploads &m_uploads;
        ResumableSession m_session;
        int m_fd;
        std::uint64_t m_offset;
        std::unique_ptr<Checksum> m_checksum; // of the part's bytes up to m_offset
        std::unique_ptr<WrittenPages> m_written; // what the checksum reads back
        bool m_keepsWindow = false; // m_written reads through a descriptor of its own
        FileIdentity m_file;
    };
    // Throws OffsetConflict when `offset` is not the upload's, or it is being written.
    // Goes on in the part the chunk before left open when it is still the upload's.
    std::unique_ptr<Chunk> append(const ResumableSession &session, std::uint64_t offset) const;

    // Forgets sessions whose time has passed, with their part files.
    void sweep(std::int64_t now) const;

    static bool isSessionId(std::string_view id);

private:
    std::string descriptionPath(std::string_view id) const;
    std::string partPath(std::string_view id) const;
    void writeDescription(const ResumableSession &session) const;

    // A descriptor closed with its owner.
    class OwnedFd {
    public:
        OwnedFd() = default;
        explicit OwnedFd(int fd)
            : m_fd(fd)
        {
        }
        ~OwnedFd();
        OwnedFd(OwnedFd &&other) noexcept
            : m_fd(std::exchange(other.m_fd, -1))
        {
        }
        OwnedFd &operator=(OwnedFd &&other) noexcept;
        int get() const { return m_fd; }
        int release() { return std::exchange(m_fd, -1); }

    private:
        int m_fd = -1;
    };
    // What an upload keeps between its chunks: the checksum of its part so far, the
    // window its pages were read through, still mapped, and the part itself, open for
    // writing and unlocked, with its session, so that the next chunk neither reads the
    // description nor opens the part, nor maps a window and undoes it on its way to the
    // reply. A few uploads at once keep their part and window open, the ones used last;
    // the others keep their checksum only.
    struct Kept {
        std::unique_ptr<Checksum> checksum;
        std::unique_ptr<WrittenPages> pages;
        FileIdentity file;
        OwnedFd part;
        std::optional<ResumableSession> session; // with `part`
        std::uint64_t used = 0; // when it was last kept (a count)
        bool holdsFiles() const { return pages || part.get() >= 0; }
    };
    // Out of the map.
    Kept takeKept(const std::string &id) const;
    // Into `chunk`, whose file is open and locked.
    void adopt(Kept kept, Chunk &chunk) const;
    void keep(const std::string &id, Kept kept) const;
    // A window on the part `id` through a descriptor of its own, when it is still `file`.
    std::unique_ptr<WrittenPages> ownWindow(const std::string &id, const FileIdentity &file) const;

    const ObjectStore &m_store;
    std::string m_folder;
    mutable std::mutex m_checksumsMutex;
    mutable std::map<std::string, Kept, std::less<>> m_checksums;
    mutable int m_keptFiles = 0; // entries of m_checksums that hold files
    mutable std::uint64_t m_keptCount = 0;
};

} // namespace ombrix::server::storage
