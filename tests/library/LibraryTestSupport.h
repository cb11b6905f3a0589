/*
 * Shared ground for the library tests: byte-level file helpers, ready-made take records and a
 * fixture that opens a RecordingLibrary inside a temporary home. Tests usually lay out files with
 * the helpers, call open(), then compare the lists the library publishes with the bytes on disk.
 * Each open() builds a new library over the same files, so calling it again stands for a restart.
 */
#pragma once

#include "foundation/Clock.h"
#include "library/LibraryJson.h"
#include "library/RecordingLibrary.h"
#include "services/ToastCenter.h"
#include "TempHome.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>
#include <ostream>
#include <sys/stat.h>

// Readable QString values in failure messages.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace ombrix::library::test {

// A file that cannot be opened gives the same empty array as an empty file, so absence needs a
// separate check.
inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns void because ASSERT_TRUE requires it; a failed open leaves this helper but does not stop
// the calling test.
inline void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(data);
}

// The permission bits of `path` itself (links are not followed), e.g. 0700.
inline unsigned posixMode(const QString &path)
{
    struct stat st { };
    // A missing path gives 0, which no expected mode such as 0600 can match.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return unsigned(st.st_mode) & 0777u;
}

inline QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// A take's record with the required fields set.
inline RecordingMeta take(const QDateTime &createdAt, std::optional<QString> title = std::nullopt)
{
    RecordingMeta meta;
    meta.id = QUuid::createUuid();
    meta.createdAt = createdAt;
    meta.displayWidth = 1280;
    meta.displayHeight = 720;
    meta.fps = 60;
    meta.durationMs = 4200;
    meta.hasCursor = true;
    meta.sourceTitle = std::move(title);
    return meta;
}

// Writes `meta` as <folder>/meta.json, as a take made by an earlier run.
inline void writeTake(const QString &folder, const RecordingMeta &meta)
{
    // The folder is used as given, so a test can store a take under a name other than its id.
    writeFile(folder + QStringLiteral("/meta.json"), LibraryJson::encode(meta));
}

inline QStringList ids(const QList<RecordingMeta> &recordings)
{
    QStringList out;
    for (const RecordingMeta &meta : recordings)
        out.append(json::uuidString(meta.id));
    return out;
}

// A temporary home with a virtual clock and a private toast centre.
class LibraryTest : public ::testing::Test {
protected:
    ombrix::test::TempHome home;
    VirtualClock clock { 0, utc(2024, 5, 1, 12, 0, 0) };
    // Built from the clock, so it has to stay declared after it.
    app::ToastCenter toasts { clock };

    QString support() const { return home.dataHome(); }
    QString appFolder() const { return support() + QStringLiteral("/Ombrix"); }
    QString recordingsFolder() const { return appFolder() + QStringLiteral("/Recordings"); }
    QString projectsFile() const { return appFolder() + QStringLiteral("/projects.json"); }
    QString folderOf(const RecordingMeta &meta) const
    {
        return recordingsFolder() + QLatin1Char('/') + json::uuidString(meta.id);
    }

    // The library gets pointers to the fixture's clock and toasts, so it must not outlive the
    // fixture.
    std::unique_ptr<RecordingLibrary> open(std::optional<QString> root = std::nullopt)
    {
        return std::make_unique<RecordingLibrary>(RecordingLibraryOptions { std::move(root), &clock, &toasts });
    }
};

} // namespace ombrix::library::test
