/*
 * Opens a take without the editor window by running the loading steps as one blocking sequence.
 * The folder is checked first, then the metadata picks the video and the pointer file, the state
 * is built and its background reads are waited for. Only then are duration, trim end and picture
 * size filled in from a measurement of the video. finishLoading comes last and is followed by a
 * second wait, so the caller receives a state with no load pending.
 */
#include "editor/state/TakeFolderOpening.h"

#include "editor/state/EditorLog.h"
#include "editor/state/EditorState.h"
#include "foundation/FileUtil.h"
#include "foundation/WorkerPool.h"
#include "library/CursorTelemetry.h"
#include "library/LibraryFiles.h"
#include "library/LibraryJson.h"
#include "library/RecordingLibrary.h"
#include "library/RecordingMeta.h"
#include "media/MediaProbe.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QThreadPool>

namespace ombrix::editor {

namespace {

// A missing file gives nothing silently, while one that cannot be read or parsed is also logged;
// the caller treats both alike. Parser exceptions end here, so a broken file does not stop the
// opening.
std::optional<library::RecordingMeta> readMeta(const QString &folder)
{
    const QString path = QDir(folder).filePath(QString(library::kMetaFileName));
    if (!QFileInfo::exists(path))
        return std::nullopt;
    QString reason;
    if (const std::optional<QByteArray> data = files::readOwnFile(path, library::fs::kMaxRecordBytes, &reason)) {
        try {
            return library::recordingMetaFromJson(library::LibraryJson::parse(*data), path);
        } catch (const std::exception &error) {
            reason = QString::fromUtf8(error.what());
        }
    }
    qCWarning(lcEditor).noquote() << QStringLiteral("%1 does not read (%2); the take opens without it")
                                         .arg(QString(library::kMetaFileName), reason);
    return std::nullopt;
}

// Lets every background read of `state` come back to this thread.
void settle(const EditorState &state)
{
    QCoreApplication::sendPostedEvents();
    while (state.backgroundLoadsPending() > 0) {
        // Waits in slices of at most 50 ms, because results queued to this thread are delivered
        // only by the sendPostedEvents call that follows.
        workerPool()->waitForDone(50);
        QCoreApplication::sendPostedEvents();
    }
}

} // namespace

std::unique_ptr<EditorState> openTakeFolder(const QString &folder, EditorServices services, QString *error)
{
    // Nothing of a damaged take is read: a link would hand the export another file.
    if (const std::optional<QString> damage = library::fs::takeFolderDamage(folder)) {
        if (error)
            *error = QStringLiteral("The take is damaged: %1.").arg(*damage);
        return nullptr;
    }
    const QDir dir(folder);
    const std::optional<library::RecordingMeta> meta = readMeta(folder);
    const QString videoName
        = meta && meta->recordedWithAlpha.value_or(false) ? QStringLiteral("screen.mov") : QStringLiteral("screen.mp4");
    const QString video = dir.filePath(videoName);
    if (!QFileInfo(video).isFile()) {
        if (error)
            *error = QStringLiteral("Couldn't find %1 for export.").arg(videoName);
        return nullptr;
    }
    const QString cursorPath = dir.filePath(QString::fromLatin1(library::kCursorTelemetryFileName));
    std::optional<QUrl> cursor;
    if ((!meta || meta->hasCursor) && QFileInfo::exists(cursorPath))
        cursor = QUrl::fromLocalFile(cursorPath);
    // Without metadata the folder's name serves as the id if it parses as a UUID; any other name
    // gives a null id, which is replaced by a fresh one.
    QUuid id = meta ? meta->id : QUuid(QFileInfo(folder).fileName());
    if (id.isNull())
        id = QUuid::createUuid();

    // Copied before `services` is moved into the state, since the moved-from object cannot be
    // relied on afterwards.
    const model::SourceDurationProbe measure = services.mediaDuration;
    auto state = std::make_unique<EditorState>(id, QUrl::fromLocalFile(video), cursor, meta, std::move(services));
    state->setSuppressesBackgroundPreRender(true);
    settle(*state);

    // What the player does once the video is ready: the measured length (never
    // lowering the one known), the trim's end when there is none, the picture's size.
    const std::optional<media::MediaInfo> info = media::MediaProbe::probe(video);
    std::optional<double> seconds = measure ? measure(video) : std::nullopt;
    if (!seconds && info)
        seconds = info->durationSeconds;
    // A known 12.0 s stays when 11.9 is measured and grows when 12.1 is.
    if (seconds && *seconds > state->duration())
        state->setDuration(*seconds);
    // Has to follow the duration update, so that the trim ends at the final length.
    if (state->trimEnd() <= 0)
        state->setTrimEnd(state->duration());
    if (info && !info->naturalSize.isEmpty())
        state->setVideoSize(QSizeF(info->naturalSize));
    state->finishLoading();
    settle(*state);
    return state;
}

} // namespace ombrix::editor
