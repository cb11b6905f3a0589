/*
 * Syncs the files of one folder, and then the folder, at a fixed interval on a serial queue, so
 * that the disk keeps up with a take while it records. Posted jobs and rounds share that queue and
 * so do not overlap. finish() stops the interval and runs a last round there. A failed sync is
 * logged once and does not stop later rounds.
 */
#include "capture/TakeDiskSync.h"

#include "capture/CaptureLog.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace ombrix::capture {

namespace {

// fdatasync of a file (fsync of a folder) through a descriptor of its own; an item
// that is gone is no failure. The error text of a failure, else nothing.
std::optional<QString> syncItem(const QString &path, bool folder)
{
    const QByteArray name = QFile::encodeName(path);
    int fd = -1;
    // Never blocks on an odd file (a pipe) in the folder.
    do {
        fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (folder ? O_DIRECTORY : 0));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return errno == ENOENT
            ? std::nullopt
            : std::optional(QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    const int synced = folder ? ::fsync(fd) : ::fdatasync(fd);
    // Kept before close(), which may overwrite errno.
    const int syncError = errno;
    ::close(fd);
    // EINVAL means that this kind of file has no sync at all, so it is not counted as a failure.
    if (synced != 0 && syncError != EINVAL)
        return QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(syncError)));
    return std::nullopt;
}

} // namespace

TakeDiskSync::TakeDiskSync(QString folder, std::chrono::milliseconds interval, QString queueLabel)
    : m_folder(std::move(folder))
    , m_queue(std::move(queueLabel))
{
    // An interval of zero or less becomes 1 ms; 1000 ms becomes 1,000,000,000 ns.
    const qint64 intervalNs = std::max<qint64>(qint64(interval.count()), 1) * 1'000'000;
    m_tick = m_queue.startTicking(intervalNs, [this] { round(); });
}

TakeDiskSync::~TakeDiskSync()
{
    m_queue.stopTicking(m_tick);
}

void TakeDiskSync::post(std::function<void()> job)
{
    m_queue.post(std::move(job));
}

QFuture<void> TakeDiskSync::finish()
{
    return m_queue.run([this] {
        // Stopped from the queue itself, so the round below is the last one and follows what was
        // posted before.
        m_queue.stopTicking(m_tick);
        round();
    });
}

qint64 TakeDiskSync::rounds() const
{
    return m_queue.ticks();
}

void TakeDiskSync::round()
{
    std::optional<QString> failure;
    const QDir folder(m_folder);
    for (const QString &file : folder.entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks)) {
        std::optional<QString> error = syncItem(folder.filePath(file), false);
        // Only the first error is kept for the log; the remaining files are still synced after it.
        if (!failure)
            failure = std::move(error);
    }
    // The initializer runs even when a file has failed, so the folder is synced in every round.
    if (std::optional<QString> error = syncItem(m_folder, true); !failure)
        failure = std::move(error);
    if (failure && !m_warned) {
        m_warned = true;
        qCWarning(lcCaptureEngine).noquote() << "the take's files could not be put on the disk:" << *failure;
    }
}

} // namespace ombrix::capture
