/*
 * Measures local files and hands out fresh temporary paths for the share transports.
 * newShareTemporaryPath goes through shareTemporaryFolder, which ensures the folder on each call
 * and sweeps old leftovers once per process, before the first path is returned.
 */
#include "share/transport/ShareTemporaryFiles.h"

#include "foundation/Paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <mutex>

namespace ombrix::share {

namespace {

void removeStaleFiles(const QString &folder)
{
    const QDateTime dayAgo = QDateTime::currentDateTimeUtc().addDays(-1);
    // Files of other names stay, so a new kind of temporary file needs its pattern here to be
    // swept.
    const QStringList patterns { QStringLiteral("ombrix-multipart-*.body"),
        QStringLiteral("ombrix-share-poster-*.jpg") };
    const QFileInfoList stale = QDir(folder).entryInfoList(patterns, QDir::Files | QDir::Hidden);
    for (const QFileInfo &file : stale) {
        if (file.lastModified().toUTC() < dayAgo)
            QFile::remove(file.absoluteFilePath());
    }
}

} // namespace

std::int64_t localFileSize(const QString &path)
{
    if (path.isEmpty())
        return 0;
    const QFileInfo info(path);
    return info.exists() ? static_cast<std::int64_t>(info.size()) : 0;
}

std::int64_t localFileSize(const QUrl &fileURL)
{
    // A URL without the file scheme is measured by its bare path.
    return localFileSize(fileURL.isLocalFile() ? fileURL.toLocalFile() : fileURL.path());
}

QString shareTemporaryFolder()
{
    const QString folder = Paths::caches() + QStringLiteral("/Ombrix/ShareTemporary");
    Paths::ensurePrivateFolder(folder);
    // Other threads that arrive during the first sweep wait in call_once until it has ended.
    static std::once_flag swept;
    std::call_once(swept, [&folder] { removeStaleFiles(folder); });
    return folder;
}

QString newShareTemporaryPath(const QString &prefix, const QString &suffix)
{
    return shareTemporaryFolder() + QLatin1Char('/') + prefix + QUuid::createUuid().toString(QUuid::WithoutBraces)
        + suffix;
}

} // namespace ombrix::share
