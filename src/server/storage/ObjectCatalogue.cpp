/*
 * Keeps the database's notes on stored files in step with the folder and makes the files durable
 * in the background. checkAtStart settles what an earlier run left, then starts the thread; until
 * then stored() only leaves a flag for it. A caller notes a file with storing(), renames it into
 * place and calls stored(), which wakes the thread. The thread waits out the delay and calls
 * flushAll, which syncs the files, then their folders, then marks the rows. m_mutex guards
 * m_pending and m_since, the two fields through which callers and the thread meet.
 */
#include "server/storage/ObjectCatalogue.h"

#include "server/http/AccessLog.h"
#include "server/storage/Checksum.h"
#include "server/store/Database.h"
#include "server/store/StoredObjects.h"

#include <QDateTime>
#include <QString>

#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ombrix::server::storage {

namespace {

// Files flushed in one round: one query, then a mark each.
constexpr int kRound = 256;
// After a failed round (the database away), the next try.
constexpr auto kRetryAfter = std::chrono::seconds(5);

QString qs(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

bool syncPath(const std::string &path, bool folder)
{
    // A file and a folder are both opened read-only, which is enough to sync them. O_NOFOLLOW
    // makes a symbolic link at the path a failure.
    const int fd = ::open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    // fdatasync covers a file's bytes and the size needed to read them back; a folder gets a full
    // fsync, so that the names in it last too.
    const bool synced = (folder ? ::fsync(fd) : ::fdatasync(fd)) == 0;
    ::close(fd);
    return synced;
}

// The folders from the file's own up to the storage folder: a new key may have made
// each of them.
std::vector<std::string> foldersOf(const std::string &root, std::string_view key)
{
    // For the key "p/ab/clip.mp4" this gives root/p/ab, root/p and root, in that order. The `slash
    // > 0` test keeps `slash - 1` from wrapping round to the largest value, which would search the
    // whole key again.
    std::vector<std::string> folders;
    for (std::size_t slash = key.rfind('/'); slash != std::string_view::npos && slash > 0;
         slash = key.rfind('/', slash - 1))
        folders.push_back(root + "/" + std::string(key.substr(0, slash)));
    folders.push_back(root);
    return folders;
}

// Whether the file at `path` holds exactly what `row` says it was received with.
bool holdsWhatArrived(const std::string &path, const store::StoredObjectRow &row)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat st { };
    // The size is compared first, so a file cut short is turned down without reading it.
    bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == row.size;
    if (same) {
        Checksum checksum;
        same = Checksum::ofFile(fd, std::uint64_t(row.size), checksum)
            && QString::fromStdString(checksum.text()) == row.checksum;
    }
    ::close(fd);
    return same;
}

} // namespace

// `database` is kept by reference and must outlive this object, whose destructor still flushes
// through it.
ObjectCatalogue::ObjectCatalogue(store::Database &database, std::string root, std::chrono::milliseconds flushAfter)
    : m_database(database)
    , m_root(std::move(root))
    , m_flushAfter(flushAfter)
{
}

ObjectCatalogue::~ObjectCatalogue()
{
    // The thread is joined before the lock is closed, so another instance cannot get the lock
    // alone while the last flush is running. Without a call to checkAtStart there is no thread,
    // and nothing is flushed here.
    if (m_thread.joinable()) {
        m_thread.request_stop();
        m_thread.join();
    }
    if (m_instanceLock >= 0)
        ::close(m_instanceLock);
}

std::vector<std::string> ObjectCatalogue::checkAtStart()
{
    // Every instance serving this folder holds a shared lock on this file; one that gets
    // it alone knows that no other is writing files.
    const std::string lockPath = m_root + "/.instances";
    m_instanceLock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // LOCK_NB makes this a test, not a wait: it fails at once when another instance holds its
    // shared lock.
    const bool alone = m_instanceLock >= 0 && ::flock(m_instanceLock, LOCK_EX | LOCK_NB) == 0;
    std::vector<std::string> damaged;
    if (alone) {
        std::vector<store::StoredObjectRow> rows;
        {
            store::Connection link = m_database.connection();
            rows = store::StoredObjects(link).notDurable(1 << 30);
        }
        std::set<std::string> folders;
        std::vector<store::StoredObjectRow> sound;
        for (const store::StoredObjectRow &row : rows) {
            const std::string key = row.key.toStdString();
            const std::string path = pathOf(key);
            // Matching contents may still be only in the page cache, so a file counts as sound
            // once it has been synced as well.
            if (holdsWhatArrived(path, row) && syncPath(path, false)) {
                for (std::string &folder : foldersOf(m_root, key))
                    folders.insert(std::move(folder));
                sound.push_back(row);
                continue;
            }
            ::unlink(path.c_str());
            damaged.push_back(key);
        }
        // Many files share folders; the set has each one synced once, after all the files in it.
        for (const std::string &folder : folders)
            syncPath(folder, true);
        // Rows change only after the disk work. If the process dies before this point, the rows
        // are still listed as not durable and the next check goes over them again.
        m_database.write([&](store::Connection &link) {
            store::StoredObjects objects(link);
            for (const store::StoredObjectRow &row : sound)
                objects.markDurable(row);
            for (const std::string &key : damaged)
                objects.removed(qs(key));
        });
        if (!rows.empty())
            qCInfo(lcServer).noquote() << QStringLiteral(
                "checked %1 stored files not yet flushed before the last stop: %2 held what was received")
                                              .arg(rows.size())
                                              .arg(sound.size());
        if (!damaged.empty())
            qCWarning(lcServer).noquote()
                << QStringLiteral("%1 stored files were lost or damaged by a crash and are removed")
                       .arg(damaged.size());
    } else {
        qCInfo(lcServer).noquote() << "another instance serves this storage folder: its files are not checked";
    }
    // Turns the exclusive lock into a shared one, or takes a shared one if none was held. Without
    // LOCK_NB this waits while another instance is still checking. The descriptor stays open until
    // the destructor, and the lock with it.
    if (m_instanceLock >= 0)
        ::flock(m_instanceLock, LOCK_SH);
    m_database.closeThreadConnection();
    m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
    {
        // What an earlier run left unflushed (another instance's files among them).
        std::lock_guard lock(m_mutex);
        m_pending = true;
        m_since = std::chrono::steady_clock::now();
    }
    m_wake.notify_all();
    return damaged;
}

void ObjectCatalogue::storing(std::string_view key, std::uint64_t size, const std::string &checksum)
{
    // The row is written before the file is at its key, so a round may list a key that has no file
    // yet. flushAll skips it, and the stored() call after the rename brings it up again.
    const store::StoredObjectRow row { qs(key), qint64(size), QString::fromStdString(checksum), false,
        QDateTime::currentMSecsSinceEpoch() };
    m_database.write([&](store::Connection &link) { store::StoredObjects(link).stored(row); });
}

void ObjectCatalogue::moved(std::string_view from, std::string_view to)
{
    m_database.write([&](store::Connection &link) { store::StoredObjects(link).moved(qs(from), qs(to)); });
    // Wakes the thread because a round that listed the file under `from` may have failed to open
    // it there and passed over it.
    stored();
}

void ObjectCatalogue::removed(std::string_view key)
{
    m_database.write([&](store::Connection &link) { store::StoredObjects(link).removed(qs(key)); });
}

void ObjectCatalogue::removedFolder(std::string_view prefix)
{
    m_database.write([&](store::Connection &link) { store::StoredObjects(link).removedFolder(qs(prefix)); });
}

void ObjectCatalogue::stored()
{
    {
        std::lock_guard lock(m_mutex);
        // m_since stays at the first file of a batch, so a steady stream of uploads cannot keep
        // pushing the flush back. With a delay of 1000 ms, files stored at 0 and 300 ms are both
        // due at 1000 ms.
        if (m_pending)
            return;
        m_pending = true;
        m_since = std::chrono::steady_clock::now();
    }
    m_wake.notify_all();
}

void ObjectCatalogue::run(std::stop_token stop)
{
    while (!stop.stop_requested()) {
        {
            std::unique_lock lock(m_mutex);
            // Gives false only when a stop is requested and nothing is pending. With work pending,
            // a stop merely cuts the delay below short.
            if (!m_wake.wait(lock, stop, [this] { return m_pending; }))
                break;
            // Files that arrive together go to the disk together.
            m_wake.wait_until(lock, stop, m_since + m_flushAfter, [] { return false; });
            // Cleared before the flush, not after it: a stored() call that comes while flushAll
            // runs sets it again, and that file is not forgotten.
            m_pending = false;
        }
        flushAll();
    }
    // Nothing is left for a crash of the machine after a stop.
    flushAll();
    m_database.closeThreadConnection();
}

void ObjectCatalogue::flushAll()
{
    // An exception that left the thread's function would end the process through std::terminate,
    // so failures are caught here and turned into a later try.
    try {
        for (;;) {
            std::vector<store::StoredObjectRow> rows;
            {
                store::Connection link = m_database.connection();
                rows = store::StoredObjects(link).notDurable(kRound);
            }
            std::set<std::string> folders;
            std::vector<store::StoredObjectRow> flushed;
            for (const store::StoredObjectRow &row : rows) {
                const std::string key = row.key.toStdString();
                // A file moved or removed since it was listed comes again under its new key.
                if (!syncPath(pathOf(key), false))
                    continue;
                for (std::string &folder : foldersOf(m_root, key))
                    folders.insert(std::move(folder));
                flushed.push_back(row);
            }
            for (const std::string &folder : folders)
                syncPath(folder, true);
            // Rows that could not be synced stay listed. Stopping when a whole round fails keeps
            // the loop from fetching the same rows forever.
            if (flushed.empty())
                return;
            m_database.write([&](store::Connection &link) {
                store::StoredObjects objects(link);
                for (const store::StoredObjectRow &row : flushed)
                    objects.markDurable(row);
            });
            // A round that is not full was the last: with 300 files waiting, the first query gives
            // 256 and the second 44.
            if (int(rows.size()) < kRound)
                return;
        }
    } catch (const std::exception &fault) {
        qCWarning(lcServer).noquote() << "storage: cannot flush stored files:" << fault.what();
        std::lock_guard lock(m_mutex);
        m_pending = true;
        // run() waits until m_since + m_flushAfter, so taking the delay off here puts the next try
        // kRetryAfter from now: with a delay of 2 s, m_since becomes now + 3 s. stored() leaves
        // m_since alone while m_pending is set, so new files do not bring the try forward.
        m_since = std::chrono::steady_clock::now() + kRetryAfter - m_flushAfter;
    }
}

} // namespace ombrix::server::storage
