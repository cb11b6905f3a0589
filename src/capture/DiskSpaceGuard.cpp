/*
 * Measures the free space for a folder and turns a byte count into a decision for a take, at its
 * start and while it records. The checks compare exact bytes with the limits and keep whole
 * megabytes only for the message texts. An unknown measurement leaves the default result, which
 * neither refuses nor stops a take.
 */
#include "capture/DiskSpaceGuard.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

namespace ombrix::capture {

std::optional<qint64> availableDiskBytes(const QString &folder)
{
    if (folder.isEmpty())
        return std::nullopt;
    QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    // With only /home/a present, /home/a/b/c leads to /home/a/b and then /home/a.
    while (!QFileInfo::exists(path)) {
        const QString parent = QFileInfo(path).path();
        // The root is its own parent; without this test the climb could loop forever.
        if (parent == path)
            return std::nullopt;
        path = parent;
    }
    QStorageInfo storage(path);
    if (!storage.isValid() || !storage.isReady())
        return std::nullopt;
    const qint64 available = storage.bytesAvailable();
    if (available < 0)
        return std::nullopt;
    return available;
}

qint64 megabytes(qint64 bytes)
{
    return bytes / 1'000'000;
}

QString StartDiskCheck::failureMessage() const
{
    return QStringLiteral("Not enough free disk for recording (%1 MB free, need at least 500 MB).").arg(megabytes);
}

QString StartDiskCheck::warningDetail() const
{
    return QStringLiteral("Only %1 MB free. Long recordings may run out of room.").arg(megabytes);
}

StartDiskCheck startDiskCheck(std::optional<qint64> freeBytes)
{
    StartDiskCheck check;
    if (!freeBytes)
        return check;
    check.megabytes = capture::megabytes(*freeBytes);
    // 499,999,999 bytes is refused and reads as 499 MB, while exactly 500,000,000 only warns.
    if (*freeBytes < kStartRefusedBelowBytes)
        check.outcome = StartDiskCheck::Outcome::refuse;
    else if (*freeBytes < kStartWarnBelowBytes)
        check.outcome = StartDiskCheck::Outcome::warn;
    return check;
}

QString RecordingDiskCheck::stopDetail() const
{
    return QStringLiteral("%1 MB free. Ombrix saved what it had so far.").arg(megabytes);
}

QString RecordingDiskCheck::warningTitle() const
{
    return QStringLiteral("Low disk space (%1 MB free)").arg(megabytes);
}

RecordingDiskCheck recordingDiskCheck(std::optional<qint64> freeBytes, bool recording, bool warningPosted)
{
    RecordingDiskCheck check;
    if (!freeBytes)
        return check;
    check.megabytes = capture::megabytes(*freeBytes);
    if (!recording)
        return check;
    // The stop is tested first and ignores warningPosted, so an earlier warning never holds it
    // back.
    if (*freeBytes < kRecordingStopBelowBytes)
        check.action = RecordingDiskCheck::Action::stop;
    else if (*freeBytes < kRecordingWarnBelowBytes && !warningPosted)
        check.action = RecordingDiskCheck::Action::warn;
    return check;
}

} // namespace ombrix::capture
