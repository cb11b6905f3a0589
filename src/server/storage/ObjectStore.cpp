#include "server/storage/ObjectStore.h"

#include "server/crypto/Crypto.h"
#include "server/storage/ObjectCatalogue.h"
#include "server/storage/ObjectKeys.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ombrix::server::storage {

namespace {

constexpr const char *kIncoming = "incoming";
// A temporary file is made under this ending, locked, then renamed: a file without it
// is locked for as long as its writer lives, in whichever instance that is.
constexpr std::string_view kUnlocked = ".new";
// How long a file may keep the ending before it counts as left by a crash.
constexpr std::time_t kUnlockedSeconds = 60;

void makeFolder(const std::string &path)
{
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        StorageFault::raise("cannot make the storage folder " + path, errno);
}

std::string randomName()
{
    return crypto::randomToken(12).toStdString();
}

ObjectInfo infoOf(const struct stat &st)
{
    ObjectInfo info;
    info.size = static_cast<std::uint64_t>(st.st_size);
    info.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    info.inode = static_cast<std::uint64_t>(st.st_ino);
    return info;
}

// Removes a folder and everything in it; files only one level of folders deep are
// expected, but any depth is handled.
void removeTree(const std::string &path)
{
    DIR *folder = ::opendir(path.c_str());
    if (!folder) {
        ::unlink(path.c_str());
        return;
    }
    while (const dirent *entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string child = path + "/" + name;
        struct stat st { };
        if (::lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            removeTree(child);
        else
            ::unlink(child.c_str());
    }
    ::closedir(folder);
    ::rmdir(path.c_str());
}

} // namespace

void startWriteback(int fd, std::uint64_t offset, std::size_t size)
{
    // Only a hint: a file system without it still flushes everything at the commit.
    ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
}

void StorageFault::raise(const std::string &what, int error)
{
    throw StorageFault(what + ": " + std::strerror(error), error == ENOSPC || error == EDQUOT);
}

FileHandle::~FileHandle()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

ObjectStore::ObjectStore(std::string root)
    : m_root(std::move(root))
{
    while (m_root.size() > 1 && m_root.back() == '/')
        m_root.pop_back();
    makeFolder(m_root);
    makeFolder(workingFolder(kIncoming));
    // Temporary files of writes that a crash interrupted: no process holds their lock.
    // Those of writes going on (another instance on the same folder) are left alone.
    const std::string incoming = workingFolder(kIncoming);
    if (DIR *folder = ::opendir(incoming.c_str())) {
        const std::time_t now = std::time(nullptr);
        while (const dirent *entry = ::readdir(folder)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            const std::string path = incoming + "/" + name;
            if (name.ends_with(kUnlocked)) {
                struct stat st { };
                if (::lstat(path.c_str(), &st) == 0 && now - st.st_ctime > kUnlockedSeconds)
                    ::unlink(path.c_str());
                continue;
            }
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (fd < 0)
                continue;
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
                ::unlink(path.c_str());
            ::close(fd);
        }
        ::closedir(folder);
    }
}

std::string ObjectStore::pathOf(std::string_view key) const
{
    if (!isValidObjectKey(key))
        throw std::invalid_argument("not an object key");
    return m_root + "/" + std::string(key);
}

ObjectStore::Writer::Writer(const ObjectStore &store, std::string temporaryPath, int fd)
    : m_store(store)
    , m_path(std::move(temporaryPath))
    , m_fd(fd)
{
}

ObjectStore::Writer::~Writer()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_committed)
        ::unlink(m_path.c_str());
}

void ObjectStore::Writer::write(const char *data, std::size_t size)
{
    const std::uint64_t from = m_size;
    const std::size_t length = size;
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            StorageFault::raise("cannot write an object", errno);
        }
        m_checksum.update(data, static_cast<std::size_t>(n));
        data += n;
        size -= static_cast<std::size_t>(n);
        m_size += static_cast<std::uint64_t>(n);
    }
    // Without a catalogue the commit waits for the disk: let it start now. (With one, the
    // writes stay in the page cache: writing back while the upload goes on only holds
    // the upload to the disk's pace.)
    if (m_store.flushesBeforePlacing())
        startWriteback(m_fd, from, length);
}

void ObjectStore::Writer::commit(std::string_view key)
{
    if (m_store.flushesBeforePlacing() && ::fdatasync(m_fd) != 0)
        StorageFault::raise("cannot write an object", errno);
    ::close(m_fd);
    m_fd = -1;
    m_store.place(m_path, key, m_size, m_checksum);
    m_committed = true;
}

std::unique_ptr<ObjectStore::Writer> ObjectStore::create() const
{
    const std::string path = workingFolder(kIncoming) + "/" + randomName();
    const std::string unlocked = path + std::string(kUnlocked);
    const int fd = ::open(unlocked.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        StorageFault::raise("cannot make a file in the storage folder", errno);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::rename(unlocked.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(unlocked.c_str());
        ::close(fd);
        StorageFault::raise("cannot make a file in the storage folder", error);
    }
    return std::unique_ptr<Writer>(new Writer(*this, path, fd));
}

void ObjectStore::makeParents(const std::string &path) const
{
    for (std::size_t slash = path.find('/', m_root.size() + 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        makeFolder(path.substr(0, slash));
}

void ObjectStore::place(
    const std::string &file, std::string_view key, std::uint64_t size, const Checksum &checksum) const
{
    const std::string target = pathOf(key);
    makeParents(target);
    // Noted before the file appears, so that a crash cannot leave one at its key that
    // the catalogue does not know of.
    if (m_catalogue)
        m_catalogue->storing(key, size, checksum.text());
    if (::rename(file.c_str(), target.c_str()) != 0)
        StorageFault::raise("cannot store an object", errno);
    if (m_catalogue)
        m_catalogue->stored();
}

std::optional<ObjectInfo> ObjectStore::stat(std::string_view key) const
{
    struct stat st { };
    if (::stat(pathOf(key).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return infoOf(st);
}

std::optional<std::pair<std::shared_ptr<FileHandle>, ObjectInfo>> ObjectStore::open(std::string_view key) const
{
    const int fd = ::open(pathOf(key).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    auto handle = std::make_shared<FileHandle>(fd);
    struct stat st { };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return std::make_pair(std::move(handle), infoOf(st));
}

bool ObjectStore::remove(std::string_view key) const
{
    const std::string path = pathOf(key);
    if (::unlink(path.c_str()) != 0)
        return false;
    if (m_catalogue)
        m_catalogue->removed(key);
    pruneEmptyParents(path);
    return true;
}

void ObjectStore::move(std::string_view from, std::string_view to) const
{
    const std::string source = pathOf(from);
    const std::string target = pathOf(to);
    makeParents(target);
    if (::rename(source.c_str(), target.c_str()) != 0)
        StorageFault::raise("cannot move an object", errno);
    if (m_catalogue)
        m_catalogue->moved(from, to);
    pruneEmptyParents(source);
}

void ObjectStore::removeFolder(std::string_view prefix) const
{
    const std::string path = pathOf(prefix);
    removeTree(path);
    if (m_catalogue)
        m_catalogue->removedFolder(prefix);
    pruneEmptyParents(path);
}

void ObjectStore::pruneEmptyParents(const std::string &path) const
{
    std::string folder = path;
    for (;;) {
        const std::size_t slash = folder.rfind('/');
        if (slash == std::string::npos || slash <= m_root.size())
            return;
        folder.resize(slash);
        if (::rmdir(folder.c_str()) != 0)
            return;
    }
}

} // namespace ombrix::server::storage
