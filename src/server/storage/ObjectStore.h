#pragma once

#include "server/storage/Checksum.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// The storage folder: one file per object, under the object's key. Objects appear
// whole or not at all: their bytes go to a temporary file in the folder's ".incoming"
// and a rename puts the finished, checked file at its key, so a crash leaves no half
// object (only a temporary file, swept at the next start). With a catalogue, files are
// put in place without waiting for the disk and the catalogue makes them durable (and
// checks them after a crash of the machine); without one, each is flushed to the disk
// before it is put in place. Instances that share the
// folder (a shared file system) see the same objects; a writer holds a lock on its
// temporary file, so that an instance starting sweeps only those of crashed writers.
//
// Every call blocks on the file system: run it on the blocking pool.
namespace ombrix::server::storage {

// A file-system failure; `diskFull` when the folder ran out of space.
class StorageFault : public std::runtime_error {
public:
    StorageFault(const std::string &what, bool diskFull = false)
        : std::runtime_error(what)
        , m_diskFull(diskFull)
    {
    }
    bool diskFull() const { return m_diskFull; }
    // Throws the fault of a failed system call: `what` and the error's text.
    [[noreturn]] static void raise(const std::string &what, int error);

private:
    bool m_diskFull;
};

class ObjectCatalogue;

// Starts the disk writing `size` bytes at `offset` of `fd` just written, without waiting
// for it: the writes of a long upload reach the disk while the rest arrives, and the flush
// before its object appears waits only for the last of them.
void startWriteback(int fd, std::uint64_t offset, std::size_t size);

struct ObjectInfo {
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0; // since the epoch
    std::uint64_t inode = 0;
};

// An open file descriptor, closed with the last owner.
class FileHandle {
public:
    explicit FileHandle(int fd)
        : m_fd(fd)
    {
    }
    ~FileHandle();
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

class ObjectStore {
public:
    // Makes the folder (0700) and its working folders; throws StorageFault.
    explicit ObjectStore(std::string root);

    const std::string &root() const { return m_root; }
    // Files go in place without waiting for the disk and `catalogue` (which outlives the
    // store) is told of every change.
    void setCatalogue(ObjectCatalogue *catalogue) { m_catalogue = catalogue; }
    // Whether a file is flushed to the disk before it is put in place (no catalogue).
    bool flushesBeforePlacing() const { return m_catalogue == nullptr; }
    // The file of a valid key (isValidObjectKey); throws std::invalid_argument otherwise.
    std::string pathOf(std::string_view key) const;

    // An object being written. Its bytes land in a temporary file that `commit` checks
    // and renames to the key; dropped without a commit, the file is removed.
    class Writer {
    public:
        ~Writer();
        Writer(const Writer &) = delete;
        Writer &operator=(const Writer &) = delete;

        void write(const char *data, std::size_t size);
        std::uint64_t size() const { return m_size; }
        // Flushes the bytes to the disk and puts the file at `key`, replacing what was
        // there.
        void commit(std::string_view key);

    private:
        friend class ObjectStore;
        Writer(const ObjectStore &store, std::string temporaryPath, int fd);
        const ObjectStore &m_store;
        std::string m_path;
        int m_fd;
        std::uint64_t m_size = 0;
        Checksum m_checksum;
        bool m_committed = false;
    };
    std::unique_ptr<Writer> create() const;

    std::optional<ObjectInfo> stat(std::string_view key) const;
    // The object opened for reading with what it is; nothing when there is none.
    std::optional<std::pair<std::shared_ptr<FileHandle>, ObjectInfo>> open(std::string_view key) const;
    // Removes the object (and the folders it leaves empty); false when there was none.
    bool remove(std::string_view key) const;
    // Renames `from` to `to` (both keys), making `to`'s folders; throws StorageFault.
    void move(std::string_view from, std::string_view to) const;
    // Removes every object under the folder `prefix` ("p/<upload id>").
    void removeFolder(std::string_view prefix) const;

    // Makes the folders of `path` below the root.
    void makeParents(const std::string &path) const;
    // Renames a finished file of the working folders to `key`: `size` bytes, received
    // with `checksum` (flushed already when flushesBeforePlacing()).
    void place(const std::string &file, std::string_view key, std::uint64_t size, const Checksum &checksum) const;
    std::string workingFolder(std::string_view name) const { return m_root + "/." + std::string(name); }

private:
    void pruneEmptyParents(const std::string &path) const;
    std::string m_root;
    ObjectCatalogue *m_catalogue = nullptr;
};

} // namespace ombrix::server::storage
