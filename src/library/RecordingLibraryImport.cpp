#include "library/RecordingLibrary.h"

#include "foundation/Async.h"
#include "foundation/FileUtil.h"
#include "library/LibraryError.h"
#include "library/LibraryFiles.h"
#include "library/LibraryJson.h"
#include "library/LibraryLog.h"
#include "library/VideoImport.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

namespace ombrix::library {

namespace {

// The blocking part of an import, on a worker: the new movie is made under its
// temporary name, measured, and only then renamed over "screen.mp4" in one step, so
// an earlier movie of a prepared take is never removed before its replacement is
// complete and a killed import never leaves a half-copied "screen.mp4".
ImportMeasurement makeTakeMovie(const QString &source, const QString &temporary, const QString &destination,
    const ImportProgress &progress, const std::stop_token &stop, bool moveSource)
{
    const QFileInfo info(source);
    if (!info.isFile()) // never read a pipe, a device or a folder
        throw LibraryError(LibraryError::Kind::copyFailed, source, QStringLiteral("not a file"));
    if (fs::itemExists(temporary))
        fs::removeTree(temporary); // left by an earlier attempt
    writeImportMovie(source, temporary, progress, stop, moveSource);
    const ImportMeasurement measured = importMeasurement(temporary);
    if (stop.stop_requested())
        throw LibraryError(LibraryError::Kind::cancelled, source, {});
    QString error;
    if (!files::replaceFile(temporary, destination, &error))
        throw LibraryError(LibraryError::Kind::copyFailed, destination, error);
    return measured;
}

} // namespace

QCoro::Task<RecordingMeta> RecordingLibrary::importVideo(QString sourcePath, std::optional<RecordingMeta> prepared,
    std::function<void(double)> progress, std::stop_token stop, bool moveSource)
{
    const QUuid id = prepared ? prepared->id : QUuid::createUuid();
    const QString folder = takeFolder(id);
    // A prepared take may already have its folder (a re-import replaces its movie):
    // that folder and its other files are never removed.
    const bool folderExisted = fs::itemExists(folder);
    QString error;
    if (!fs::createPrivateFolder(folder, &error))
        throw LibraryError(LibraryError::Kind::folderCreationFailed, folder, error);
    const QString temporary = folder + QLatin1Char('/') + kImportingMovieFileName;
    const QString destination = folder + QLatin1Char('/') + kScreenMovieFileName;

    QPointer<RecordingLibrary> self(this);
    try {
        // (Named locals: GCC 12 destroys a temporary lambda inside co_await twice.)
        // The fraction is handed to the GUI thread while the library lives.
        ImportProgress report;
        if (progress)
            report = [self, progress](double fraction) {
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [self, progress, fraction] {
                        if (self)
                            progress(fraction);
                    },
                    Qt::QueuedConnection);
            };
        auto job = [sourcePath, temporary, destination, report, stop, moveSource] {
            return makeTakeMovie(sourcePath, temporary, destination, report, stop, moveSource);
        };
        auto working = runOnWorker(std::move(job));
        const ImportMeasurement measured = co_await std::move(working);
        if (!self)
            throw LibraryError(LibraryError::Kind::notAvailable, folder, {});
        if (stop.stop_requested())
            throw LibraryError(LibraryError::Kind::cancelled, sourcePath, {});
        const RecordingMeta meta = importedRecordingMeta(measured, sourcePath, prepared, id, m_clock->wallNow());
        saveMeta(meta);
        qCInfo(lcLibrary).noquote() << QStringLiteral("imported %1 as %2 (%3 x %4, %5 fps, %6 ms)")
                                           .arg(QFileInfo(sourcePath).fileName(), json::uuidString(id))
                                           .arg(meta.displayWidth)
                                           .arg(meta.displayHeight)
                                           .arg(meta.fps)
                                           .arg(meta.durationMs);
        co_return meta;
    } catch (const std::exception &failure) {
        if (!folderExisted)
            fs::removeTree(folder);
        else if (fs::itemExists(temporary))
            fs::removeTree(temporary);
        qCWarning(lcLibrary).noquote() << QStringLiteral("import of %1 failed: %2")
                                              .arg(QFileInfo(sourcePath).fileName(), QString::fromUtf8(failure.what()));
        throw;
    }
}

} // namespace ombrix::library
