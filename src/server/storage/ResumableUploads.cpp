/*
 * Keeps each unfinished upload as a part file beside a JSON description, and lets requests append
 * to it. The size of the part is the upload's offset: append() accepts a chunk only when the two
 * agree, under a file lock. The Chunk then writes bytes and feeds the checksum, and finish()
 * places the whole part under its key. A chunk that ends earlier hands its checksum and open files
 * to m_checksums, where the next append() takes them up instead of reading the part again.
 */
#include "server/storage/ResumableUploads.h"

#include "server/crypto/Crypto.h"
#include "server/storage/ObjectKeys.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace ombrix::server::storage {

namespace {

QString qs(const std::string &text)
{
    return QString::fromStdString(text);
}

} // namespace

ResumableUploads::ResumableUploads(const ObjectStore &store)
    : m_store(store)
    , m_folder(store.workingFolder("resumable"))
{
    if (::mkdir(m_folder.c_str(), 0700) != 0 && errno != EEXIST)
        StorageFault::raise("cannot make the folder of resumable uploads", errno);
}

// Ids become file names, and this alphabet has neither slash nor dot, so a path built from one
// stays in the folder. An id of 15 characters is refused, one of 16 passes.
bool ResumableUploads::isSessionId(std::string_view id)
{
    return id.size() >= 16 && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

std::string ResumableUploads::descriptionPath(std::string_view id) const
{
    return m_folder + "/" + std::string(id) + ".json";
}

std::string ResumableUploads::partPath(std::string_view id) const
{
    return m_folder + "/" + std::string(id) + ".part";
}

void ResumableUploads::writeDescription(const ResumableSession &session) const
{
    const QJsonObject description {
        { QStringLiteral("key"), qs(session.key) },
        { QStringLiteral("content_type"), qs(session.contentType) },
        { QStringLiteral("length"), qint64(session.length) },
        { QStringLiteral("expires_at"), qint64(session.expiresAt) },
        { QStringLiteral("done"), session.done },
    };
    // Replaced whole by a rename, without waiting for the disk (a flush here would wait
    // behind the flushes of stored files): a crash of the machine may lose a session,
    // whose upload then starts again; its finished file is checked like any other.
    const std::string path = descriptionPath(session.id);
    const std::string written = path + ".new";
    const QByteArray text = QJsonDocument(description).toJson(QJsonDocument::Compact);
    const int fd = ::open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        StorageFault::raise("cannot write a resumable upload's description", errno);
    const ssize_t n = ::write(fd, text.constData(), std::size_t(text.size()));
    // Saved because close may change errno. A short write sets no errno, so it is reported as a
    // full disk below.
    const int error = errno;
    ::close(fd);
    if (n != text.size()) {
        ::unlink(written.c_str());
        StorageFault::raise("cannot write a resumable upload's description", n < 0 ? error : ENOSPC);
    }
    if (::rename(written.c_str(), path.c_str()) != 0)
        StorageFault::raise("cannot write a resumable upload's description", errno);
}

ResumableSession ResumableUploads::create(
    std::string key, std::string contentType, std::uint64_t length, std::int64_t expiresAt)
{
    ResumableSession session;
    session.id = crypto::randomToken(16).toStdString();
    session.key = std::move(key);
    session.contentType = std::move(contentType);
    session.length = length;
    session.expiresAt = expiresAt;
    // The part is made before the description, so a new session that find() can return has a part
    // to append to. O_EXCL refuses an id whose part already exists.
    const int fd = ::open(partPath(session.id).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        StorageFault::raise("cannot start a resumable upload", errno);
    ::close(fd);
    writeDescription(session);
    return session;
}

// Returns expired sessions as well, which sweep() depends on. A malformed id, a description that
// cannot be opened or an invalid key gives nullopt.
std::optional<ResumableSession> ResumableUploads::find(std::string_view id) const
{
    if (!isSessionId(id))
        return std::nullopt;
    QFile file(qs(descriptionPath(id)));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonObject description = QJsonDocument::fromJson(file.read(64 * 1024)).object();
    ResumableSession session;
    session.id = std::string(id);
    session.key = description.value(QStringLiteral("key")).toString().toStdString();
    session.contentType = description.value(QStringLiteral("content_type")).toString().toStdString();
    session.length = static_cast<std::uint64_t>(description.value(QStringLiteral("length")).toInteger(-1));
    session.expiresAt = description.value(QStringLiteral("expires_at")).toInteger();
    session.done = description.value(QStringLiteral("done")).toBool();
    if (!isValidObjectKey(session.key))
        return std::nullopt;
    return session;
}

// Answers from memory alone, and only while the upload's part is kept open. Nothing is found while
// a chunk is under way, since append() takes the entry out, nor once the files were evicted.
std::optional<ResumableSession> ResumableUploads::findKept(std::string_view id) const
{
    std::lock_guard lock(m_checksumsMutex);
    const auto found = m_checksums.find(id);
    if (found == m_checksums.end() || found->second.part.get() < 0)
        return std::nullopt;
    return found->second.session;
}

ResumableUploads::OwnedFd::~OwnedFd()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

ResumableUploads::OwnedFd &ResumableUploads::OwnedFd::operator=(OwnedFd &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

std::uint64_t ResumableUploads::offsetOf(const ResumableSession &session) const
{
    if (session.done)
        return session.length;
    struct stat st { };
    if (::stat(partPath(session.id).c_str(), &st) == 0)
        return static_cast<std::uint64_t>(st.st_size);
    // The part was renamed to its key just before a crash that kept the description
    // from saying so.
    const auto object = m_store.stat(session.key);
    // An object of another length under the key is not taken for this upload: with a length of
    // 100, an object of 100 bytes gives 100 and one of 80 gives 0.
    return object && object->size == session.length ? session.length : 0;
}

ResumableUploads::Chunk::Chunk(const ResumableUploads &uploads, ResumableSession session, int fd, std::uint64_t offset)
    : m_uploads(uploads)
    , m_session(std::move(session))
    , m_fd(fd)
    , m_offset(offset)
{
}

ResumableUploads::Chunk::~Chunk()
{
    // Empty after finish(), when settleChecksum() gave up, or for a chunk that append() refused:
    // then nothing is handed back here.
    if (m_checksum) {
        Kept kept;
        kept.checksum = std::move(m_checksum);
        // A window that reads through this chunk's descriptor must go with the chunk; only one
        // with a descriptor of its own is passed on.
        kept.pages = m_keepsWindow ? std::move(m_written) : nullptr;
        kept.file = m_file;
        // The part stays open for the next chunk, unlocked (an instance sharing the folder
        // may go on with the upload), with the checksum of its bytes.
        if (m_fd >= 0 && ::flock(m_fd, LOCK_UN) == 0) {
            kept.part = OwnedFd(std::exchange(m_fd, -1));
            kept.session = m_session;
        }
        // Handed back before the lock goes, so that the next chunk finds it.
        m_uploads.keep(m_session.id, std::move(kept));
    }
    m_written.reset(); // it may read through m_fd
    if (m_fd >= 0)
        ::close(m_fd); // and with it the lock
}

// Claims disk space ahead without changing the file's size, which append() and offsetOf() read as
// the offset. The request is cut to what is left: at offset 90 of 100, asking for 50 reserves 10.
// A failure is ignored, as the writes do not need it.
void ResumableUploads::Chunk::reserve(std::uint64_t size)
{
    size = std::min(size, m_session.length - std::min(m_offset, m_session.length));
    if (size > 0)
        (void)::fallocate(m_fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(m_offset), static_cast<off_t>(size));
}

void ResumableUploads::Chunk::write(const char *data, std::size_t size)
{
    // Refused before a byte is written: at offset 90 of 100, 10 bytes pass and 11 throw.
    if (m_offset + size > m_session.length)
        throw OffsetConflict("the chunk goes past the upload's length");
    const std::uint64_t from = m_offset;
    const std::size_t length = size;
    while (size > 0) {
        const ssize_t n = ::pwrite(m_fd, data, size, static_cast<off_t>(m_offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            StorageFault::raise("cannot write a resumable upload", errno);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        // Advanced with each partial write, so after a failure it still tells how far the file was
        // written.
        m_offset += static_cast<std::uint64_t>(n);
    }
    if (m_uploads.m_store.flushesBeforePlacing())
        startWriteback(m_fd, from, length);
}

// Takes bytes from memory. They must follow on from what the checksum already has, because
// feedWritten() uses its size as the place in the file.
void ResumableUploads::Chunk::feed(const char *data, std::size_t size)
{
    m_checksum->update(data, size);
}

void ResumableUploads::Chunk::writeFromPipe(int pipe, std::size_t size)
{
    if (m_offset + size > m_session.length)
        throw OffsetConflict("the chunk goes past the upload's length");
    const std::uint64_t from = m_offset;
    int failed = 0;
    while (size > 0) {
        loff_t at = static_cast<loff_t>(m_offset);
        // Moves the bytes without copying them through user memory. Passing `at` leaves the
        // descriptor's own position alone, so m_offset decides the place.
        const ssize_t n = ::splice(pipe, nullptr, m_fd, &at, size, SPLICE_F_MOVE);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Zero means the pipe ended before `size` bytes came; it sets no errno, so EIO stands
            // for it.
            failed = n < 0 ? errno : EIO;
            break;
        }
        size -= static_cast<std::size_t>(n);
        m_offset += static_cast<std::uint64_t>(n);
    }
    if (m_uploads.m_store.flushesBeforePlacing() && m_offset > from)
        startWriteback(m_fd, from, m_offset - from);
    if (failed)
        StorageFault::raise("cannot write a resumable upload", failed);
}

// The checksum's size is where it goes on: at 4096 with upTo 10000, it feeds 5904 bytes from 4096.
// An upTo already reached does nothing.
void ResumableUploads::Chunk::feedWritten(std::uint64_t upTo)
{
    const std::uint64_t from = m_checksum->size();
    if (upTo > from && !m_written->feed(from, upTo - from, *m_checksum))
        StorageFault::raise("cannot read a resumable upload", EIO);
}

// Brings the checksum level with the bytes written, or drops it. Without one the destructor keeps
// nothing, and the next append() works it out from the file.
void ResumableUploads::Chunk::settleChecksum()
{
    if (!m_checksum || m_checksum->size() >= m_offset)
        return;
    try {
        feedWritten(m_offset);
    } catch (const StorageFault &) {
    }
    if (m_checksum->size() != m_offset)
        m_checksum.reset();
}

// False means more chunks are to come. Otherwise, where the store asks for it, the bytes are
// flushed before the part gets its key, so that the object is not named ahead of its contents.
bool ResumableUploads::Chunk::finish()
{
    if (m_offset != m_session.length)
        return false;
    // A write that failed after its bytes were fed leaves the two apart.
    if (m_checksum->size() != m_offset)
        StorageFault::raise("the checksum of a resumable upload is not of its bytes", EIO);
    if (m_uploads.m_store.flushesBeforePlacing() && ::fdatasync(m_fd) != 0)
        StorageFault::raise("cannot write a resumable upload", errno);
    m_uploads.m_store.place(m_uploads.partPath(m_session.id), m_session.key, m_offset, *m_checksum);
    m_checksum.reset();
    m_written.reset();
    m_session.done = true;
    // Written last: a crash after the placing leaves a description not yet done, which offsetOf()
    // resolves by looking at the object.
    m_uploads.writeDescription(m_session);
    return true;
}

namespace {

ResumableUploads::FileIdentity identityOf(const struct stat &st)
{
    return { static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino) };
}

} // namespace

std::unique_ptr<ResumableUploads::Chunk> ResumableUploads::append(
    const ResumableSession &session, std::uint64_t offset) const
{
    if (session.done)
        throw OffsetConflict("the upload is complete");
    // Taken out of the map, so no two chunks share one checksum or descriptor; what is neither
    // adopted nor handed back is let go of with `kept`.
    Kept kept = takeKept(session.id);
    std::unique_ptr<Chunk> chunk;
    struct stat st { };
    // The part the chunk before left open, while the upload's part is still that file.
    const bool reused
        = kept.part.get() >= 0 && ::stat(partPath(session.id).c_str(), &st) == 0 && identityOf(st) == kept.file;
    if (reused) {
        chunk = std::unique_ptr<Chunk>(new Chunk(*this, session, kept.part.release(), offset));
    } else {
        kept.part = OwnedFd();
        kept.session.reset();
    }
    if (!chunk) {
        const int fd = ::open(partPath(session.id).c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT)
                throw OffsetConflict("the upload is complete");
            StorageFault::raise("cannot open a resumable upload", errno);
        }
        chunk = std::unique_ptr<Chunk>(new Chunk(*this, session, fd, offset));
    }
    std::optional<OffsetConflict> conflict;
    // Fails at once instead of waiting for another writer. The lock belongs to the open file, so
    // it also holds between two opens in one process. The size is read only after it, when no
    // other lock holder can still be growing the part.
    const bool locked = ::flock(chunk->m_fd, LOCK_EX | LOCK_NB) == 0;
    if (!locked)
        conflict.emplace("another request is writing to the upload");
    else if (::fstat(chunk->m_fd, &st) != 0)
        StorageFault::raise("cannot read a resumable upload", errno);
    else if (static_cast<std::uint64_t>(st.st_size) != offset)
        conflict.emplace("the upload holds " + std::to_string(st.st_size) + " bytes");
    if (conflict) {
        // What was kept stays for the chunk that comes at the right offset.
        if (reused) {
            if (locked)
                ::flock(chunk->m_fd, LOCK_UN);
            // Taken from the chunk, whose destructor would close it on the way out.
            kept.part = OwnedFd(std::exchange(chunk->m_fd, -1));
        }
        if (kept.checksum || kept.holdsFiles())
            keep(session.id, std::move(kept));
        throw *conflict;
    }
    chunk->m_file = identityOf(st);
    adopt(std::move(kept), *chunk);
    return chunk;
}

ResumableUploads::Kept ResumableUploads::takeKept(const std::string &id) const
{
    Kept kept;
    std::lock_guard lock(m_checksumsMutex);
    const auto found = m_checksums.find(id);
    if (found != m_checksums.end()) {
        kept = std::move(found->second);
        m_checksums.erase(found);
        if (kept.holdsFiles())
            --m_keptFiles;
    }
    return kept;
}

void ResumableUploads::adopt(Kept kept, Chunk &chunk) const
{
    // A window of another file (the part replaced meanwhile) goes.
    if (kept.pages && kept.file == chunk.m_file)
        chunk.m_written = std::move(kept.pages);
    else
        chunk.m_written = ownWindow(chunk.m_session.id, chunk.m_file);
    chunk.m_keepsWindow = chunk.m_written != nullptr;
    if (!chunk.m_written)
        chunk.m_written = std::make_unique<WrittenPages>(chunk.m_fd);
    // A checksum of 4096 bytes serves a chunk at 4096 and goes on from there. With another size,
    // or none, all bytes before the offset are read from the file again.
    if (kept.checksum && kept.checksum->size() == chunk.m_offset) {
        chunk.m_checksum = std::move(kept.checksum);
        return;
    }
    auto checksum = std::make_unique<Checksum>();
    if (!Checksum::ofFile(chunk.m_fd, chunk.m_offset, *checksum))
        StorageFault::raise("cannot read a resumable upload", EIO);
    chunk.m_checksum = std::move(checksum);
}

// A descriptor separate from the chunk's lets the window be kept after the chunk is gone. The path
// is opened anew, so the identity is compared; nullptr makes adopt() read through the chunk's own
// descriptor.
std::unique_ptr<WrittenPages> ResumableUploads::ownWindow(const std::string &id, const FileIdentity &file) const
{
    const int fd = ::open(partPath(id).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st { };
    if (::fstat(fd, &st) != 0 || identityOf(st) != file) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<WrittenPages>(fd, WrittenPages::Owned {});
}

void ResumableUploads::keep(const std::string &id, Kept kept) const
{
    constexpr int kMostKeptFiles = 8;
    const std::int64_t now
        = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Let go of after the lock.
    Kept dropped;
    Kept evicted;
    std::lock_guard lock(m_checksumsMutex);
    // An expired upload (which a sweep may have taken already) keeps nothing.
    if (kept.session && kept.session->expiresAt < now) {
        dropped = std::move(kept);
        return;
    }
    kept.used = ++m_keptCount;
    const auto [slot, made] = m_checksums.try_emplace(id);
    // The entry being replaced leaves the count here; the new one is added at the end.
    if (!made && slot->second.holdsFiles())
        --m_keptFiles;
    dropped = std::exchange(slot->second, std::move(kept));
    if (!slot->second.holdsFiles())
        return;
    // Past the cap, the upload kept the longest ago lets go of its files.
    if (m_keptFiles >= kMostKeptFiles) {
        // With 8 entries holding files and a ninth coming in, the oldest other one is emptied: the
        // count goes to 7, then back to 8.
        auto oldest = m_checksums.end();
        for (auto at = m_checksums.begin(); at != m_checksums.end(); ++at)
            if (at != slot && at->second.holdsFiles()
                && (oldest == m_checksums.end() || at->second.used < oldest->second.used))
                oldest = at;
        if (oldest != m_checksums.end()) {
            // Only the files go; the checksum stays in the entry, so the next append() at its
            // offset opens the part again but need not reread it.
            evicted.pages = std::move(oldest->second.pages);
            evicted.part = std::move(oldest->second.part);
            oldest->second.session.reset();
            --m_keptFiles;
        }
    }
    ++m_keptFiles;
}

void ResumableUploads::sweep(std::int64_t now) const
{
    DIR *folder = ::opendir(m_folder.c_str());
    if (!folder)
        return;
    std::vector<std::string> expired;
    while (const dirent *entry = ::readdir(folder)) {
        std::string name = entry->d_name;
        if (!name.ends_with(".json"))
            continue;
        name.resize(name.size() - 5);
        // A name that is not a session id is refused by find(), so other .json files stay. An
        // upload whose expiresAt equals `now` is not expired yet.
        if (const auto session = find(name); session && session->expiresAt < now)
            expired.push_back(name);
    }
    ::closedir(folder);
    // The part goes before its description: if the sweep is cut off in between, the description is
    // still there for the next one to find.
    for (const std::string &id : expired) {
        ::unlink(partPath(id).c_str());
        ::unlink(descriptionPath(id).c_str());
        // With the part it kept open.
        const Kept dropped = takeKept(id);
    }
}

} // namespace ombrix::server::storage
