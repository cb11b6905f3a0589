// A take's files are its own: a take folder whose files are symbolic links to files
// outside the library is listed as damaged (or left out, when its record is the link),
// and nothing reads, probes, opens, exports or shares through the links. The
// library's documents are read with bounds fitting them.
#include "LibraryTestSupport.h"

#include "editor/state/EditorState.h"
#include "editor/state/TakeFolderOpening.h"
#include "foundation/FileUtil.h"
#include "library/CursorTelemetry.h"
#include "library/CursorTrackJournal.h"
#include "library/LibraryFiles.h"
#include "library/ProjectSidecar.h"
#include "library/RecordingSelectionStore.h"
#include "library/RecordingThumbnailCache.h"

#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ombrix::library::test {

namespace {

using namespace std::chrono_literals;

QByteArray cursorTrack()
{
    CursorTelemetry track;
    CursorTelemetryPoint point;
    point.cx = 0.5;
    point.cy = 0.25;
    track.points.append(point);
    return encodeCursorTelemetry(track);
}

class TakeFileLinksTest : public LibraryTest {
protected:
    QString outside() const { return home.path() + QStringLiteral("/outside"); }

    // A file of the user's outside the library, with what a reader would take for the take's.
    QString outsideFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = outside() + QLatin1Char('/') + name;
        writeFile(path, bytes);
        return path;
    }

    // A take folder with a record of its own and every other fixed file a link out.
    RecordingMeta linkedTake(const QStringList &linked)
    {
        RecordingMeta meta = take(clock.wallNow(), QStringLiteral("Linked"));
        clock.advance(60s);
        const QString folder = folderOf(meta);
        QDir().mkpath(folder);
        for (const QString &name : linked) {
            const QString target = outsideFile(name, name == QLatin1String("cursor.json") ? cursorTrack() : "secret");
            EXPECT_TRUE(QFile::link(target, folder + QLatin1Char('/') + name)) << name.toStdString();
        }
        if (!linked.contains(QStringLiteral("meta.json")))
            writeTake(folder, meta);
        return meta;
    }

    QStringList outsideContent() const
    {
        QStringList out;
        for (const QFileInfo &file : QDir(outside()).entryInfoList(QDir::Files))
            out << file.fileName() + QLatin1Char('=') + QString::fromUtf8(readAll(file.filePath()));
        return out;
    }
};

} // namespace

TEST_F(TakeFileLinksTest, ATakeWhoseFilesLinkOutIsDamagedAndNothingIsReadThroughTheLinks)
{
    const QStringList fixed { QStringLiteral("screen.mp4"), QStringLiteral("webcam.mp4"), QStringLiteral("mic.m4a"),
        QStringLiteral("cursor.json"), QStringLiteral("sidecar.json") };
    const RecordingMeta linked = linkedTake(fixed);
    // Each fixed file alone as the link.
    QList<std::pair<RecordingMeta, QString>> single;
    for (const QString &name : fixed + QStringList { QStringLiteral("screen.mov") })
        single.append({ linkedTake({ name }), name });
    // The record itself is the link: a record of the user's, named for a take folder.
    RecordingMeta recordLink = take(clock.wallNow(), QStringLiteral("Record elsewhere"));
    QDir().mkpath(folderOf(recordLink));
    ASSERT_TRUE(QFile::link(outsideFile(QStringLiteral("meta.json"), LibraryJson::encode(recordLink)),
        folderOf(recordLink) + QStringLiteral("/meta.json")));
    const RecordingMeta plain = take(clock.wallNow(), QStringLiteral("Plain"));
    writeTake(folderOf(plain), plain);
    writeFile(folderOf(plain) + QStringLiteral("/cursor.json"), cursorTrack());
    const QStringList before = outsideContent();

    for (const auto startUp :
        { RecordingLibraryOptions::StartUp::inPlace, RecordingLibraryOptions::StartUp::inBackground }) {
        SCOPED_TRACE(int(startUp));
        RecordingLibraryOptions options { std::nullopt, &clock, &toasts };
        options.startUp = startUp;
        RecordingLibrary library(options);
        if (library.isStartingUp()) {
            QSignalSpy finished(&library, &RecordingLibrary::startUpFinished);
            ASSERT_TRUE(finished.wait(10000));
        }
        for (int pass = 0; pass < 2; ++pass, library.reload()) {
            EXPECT_FALSE(library.recording(recordLink.id)) << "a record read through a link is no take's";
            ASSERT_TRUE(library.recording(linked.id));
            EXPECT_TRUE(library.damage(linked.id).has_value());
            for (const auto &[meta, name] : single) {
                ASSERT_TRUE(library.recording(meta.id)) << name.toStdString();
                const std::optional<QString> damage = library.damage(meta.id);
                ASSERT_TRUE(damage) << name.toStdString();
                EXPECT_TRUE(damage->contains(name)) << damage->toStdString();
            }
            EXPECT_FALSE(library.damage(plain.id));
        }
        EXPECT_FALSE(QDir(library.recoveredPath()).exists()) << "a damaged take is not probed or moved";
    }

    // The readers of the take's documents refuse the links.
    const QString folder = folderOf(linked);
    EXPECT_FALSE(readCursorTelemetry(folder + QStringLiteral("/cursor.json")));
    EXPECT_FALSE(readProjectSidecar(folder + QStringLiteral("/sidecar.json")));
    EXPECT_FALSE(readCursorJournal(folder + QStringLiteral("/cursor.json")));
    EXPECT_TRUE(readCursorTelemetry(folderOf(plain) + QStringLiteral("/cursor.json")));

    // It is not opened in the editor, and an export or a send never opens it.
    RecordingLibrary library({ std::nullopt, &clock, &toasts });
    RecordingSelectionStore selection;
    selection.setLibrary(&library);
    selection.select(linked);
    EXPECT_FALSE(selection.selectedRecording());
    ASSERT_FALSE(toasts.toasts().isEmpty());
    EXPECT_EQ(toasts.toasts().last().title, QStringLiteral("Recording damaged"));
    EXPECT_TRUE(toasts.toasts().last().detail.value_or(QString()).contains(QStringLiteral("symbolic link")));
    selection.select(plain);
    EXPECT_EQ(selection.selectedRecording(), plain);
    QString error;
    EXPECT_FALSE(editor::openTakeFolder(folder, {}, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("The take is damaged: "))) << error.toStdString();

    // Its poster is not decoded from the link.
    QThreadPool pool;
    std::atomic<int> extracted { 0 };
    RecordingThumbnailCache posters({ [&extracted](const QString &) {
                                         ++extracted;
                                         return QImage(4, 4, QImage::Format_RGB32);
                                     },
        &pool });
    posters.requestPoster(library.screenMoviePath(linked), nullptr, {});
    posters.requestPoster(folderOf(plain) + QStringLiteral("/cursor.json"), nullptr, {});
    pool.waitForDone();
    EXPECT_EQ(extracted.load(), 1) << "the regular file only, never the link";

    // A link that goes away leaves a take that opens again.
    for (const QString &name : fixed)
        QFile::remove(folder + QLatin1Char('/') + name);
    selection.select(linked);
    EXPECT_EQ(selection.selectedRecording(), linked);
    EXPECT_FALSE(library.damage(linked.id));
    EXPECT_EQ(outsideContent(), before) << "nothing outside was touched";
}

TEST_F(TakeFileLinksTest, DocumentsPastTheirBoundAreNotReadInto)
{
    // Documents that decode, padded with white space past their bounds.
    const auto padded = [](QByteArray document, qint64 bound) { return document + QByteArray(bound, ' '); };
    const RecordingMeta big = take(clock.wallNow(), QStringLiteral("Big record"));
    writeFile(folderOf(big) + QStringLiteral("/meta.json"), padded(LibraryJson::encode(big), fs::kMaxRecordBytes));
    const RecordingMeta fine = take(clock.wallNow(), QStringLiteral("Fine"));
    writeTake(folderOf(fine), fine);
    Project filed { QUuid::createUuid(), QStringLiteral("Filed"), { fine.id }, clock.wallNow() };
    writeFile(projectsFile(), padded(LibraryJson::encode(QList<Project> { filed }), fs::kMaxProjectsBytes));
    // A sparse file claims its size at once: a reader that read it whole would take
    // hundreds of megabytes.
    for (const auto &[name, bound] :
        { std::pair { "cursor.json", fs::kMaxCursorTrackBytes }, std::pair { "sidecar.json", fs::kMaxSidecarBytes } }) {
        QFile file(folderOf(fine) + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(bound + 1));
    }

    auto library = open();
    EXPECT_FALSE(library->recording(big.id)) << "a record past 1 MiB";
    EXPECT_TRUE(library->recording(fine.id));
    EXPECT_FALSE(readCursorTelemetry(folderOf(fine) + QStringLiteral("/cursor.json")));
    EXPECT_FALSE(readProjectSidecar(folderOf(fine) + QStringLiteral("/sidecar.json")));
    // "projects.json" past 16 MiB is kept aside unread, and the library starts with its own.
    ASSERT_EQ(library->projects().size(), 1);
    EXPECT_EQ(library->projects().first().name, QStringLiteral("Screenshots"));
    EXPECT_LT(QFileInfo(projectsFile()).size(), 1024);
}

TEST(OwnFileReads, OnlyARegularFileOfItsOwnWithinTheBoundIsRead)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("file"));
    writeFile(file, "twelve bytes");
    const QString link = dir.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(file, link));
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const struct {
        const char *name;
        QString path;
        qint64 bound;
        std::optional<files::ReadFailure> failure; // none: read
    } cases[] = {
        { "a regular file", file, 12, std::nullopt },
        { "one byte past the bound", file, 11, files::ReadFailure::tooLarge },
        { "a link to it", link, 100, files::ReadFailure::link },
        { "a named pipe, never waited for", fifo, 100, files::ReadFailure::notRegular },
        { "a folder", dir.path(), 100, files::ReadFailure::notRegular },
        { "nothing", dir.filePath(QStringLiteral("none")), 100, files::ReadFailure::missing },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        files::ReadFailure failure = files::ReadFailure::unreadable;
        const std::optional<QByteArray> data = files::readOwnFile(c.path, c.bound, &error, &failure);
        EXPECT_EQ(data.has_value(), !c.failure);
        if (c.failure) {
            EXPECT_EQ(failure, *c.failure);
            EXPECT_FALSE(error.isEmpty());
        } else {
            EXPECT_EQ(*data, QByteArray("twelve bytes"));
        }
    }
    EXPECT_EQ(files::entryKind(link), files::EntryKind::link);
    EXPECT_EQ(files::entryKind(file), files::EntryKind::regularFile);
    EXPECT_EQ(files::entryKind(fifo), files::EntryKind::other);
    // The following reader keeps following links, within its bound.
    EXPECT_EQ(files::readRegularFile(link), QByteArray("twelve bytes"));
    EXPECT_FALSE(files::readRegularFile(link, nullptr, 5));
}

} // namespace ombrix::library::test
