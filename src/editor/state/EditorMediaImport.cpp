/*
 * Imports a video, audio file or picture into the open take. importMedia settles the kind from the
 * extension, or by probing when that says nothing, prepares the file in the take's folder on a
 * worker, and then adds a main clip, a voice clip or a logo overlay. Files are written under a
 * hidden partial name and renamed once complete, so a failed import leaves nothing under a final
 * name. Before touching the timeline, the coroutine checks that the state still exists and still
 * shows the take the import began with.
 */
#include "editor/model/EditorSidecar.h"
#include "editor/state/EditorState.h"

#include "foundation/Async.h"
#include "foundation/FileUtil.h"
#include "foundation/Json.h"
#include "library/LibraryError.h"
#include "media/FFmpegTool.h"
#include "media/MediaError.h"
#include "media/MediaProbe.h"
#include "media/TakeMediaConversion.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMimeDatabase>
#include <QPointer>

#include <cmath>

namespace ombrix::editor {

namespace {

const QString kVideoMessage
    = QStringLiteral("Ombrix could not convert this video. Install ffmpeg to widen import support.");
const QString kAudioMessage
    = QStringLiteral("Ombrix could not convert this audio file. Install ffmpeg to widen import support.");

// The caller's text is used for conversionFailed alone; the other kinds have fixed wording. The
// return after the switch covers a value outside the enum.
QString messageOf(MediaImportErrorKind kind, const QString &message)
{
    switch (kind) {
    case MediaImportErrorKind::conversionFailed:
        return message;
    case MediaImportErrorKind::unsupported:
        return QStringLiteral("That file type is not supported.");
    case MediaImportErrorKind::unreadable:
        return QStringLiteral("Ombrix could not read media from that file.");
    }
    return message;
}

// The value none means "not known from the name", not "refused": importMedia then probes the
// contents.
enum class DroppedType { none, image, audio, video };

// The type of a file from its name's extension alone: an image type Qt can decode, an
// audio type, a movie or video type, or none (no extension, an unknown one).
DroppedType typeByExtension(const QString &path)
{
    if (QFileInfo(path).suffix().isEmpty())
        return DroppedType::none;
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    // Qt answers an unknown extension with its default type, which says nothing about the contents
    // and so counts as none.
    if (!type.isValid() || type.isDefault())
        return DroppedType::none;
    // Looks at ancestor types as well, so a type whose own name lacks the prefix still matches
    // through a parent.
    auto conforms = [&](const QString &prefix) {
        if (type.name().startsWith(prefix))
            return true;
        for (const QString &parent : type.allAncestors()) {
            if (parent.startsWith(prefix))
                return true;
        }
        return false;
    };
    if (conforms(QStringLiteral("image/"))) {
        const QList<QByteArray> decodable = QImageReader::supportedMimeTypes();
        // Qt's image plugins and the MIME database may name the same format differently, so
        // aliases are tried before the picture counts as undecodable. An undecodable picture
        // returns none without trying the audio and video tests.
        if (decodable.contains(type.name().toLatin1()))
            return DroppedType::image;
        for (const QString &alias : type.aliases()) {
            if (decodable.contains(alias.toLatin1()))
                return DroppedType::image;
        }
        return DroppedType::none;
    }
    if (conforms(QStringLiteral("audio/")))
        return DroppedType::audio;
    if (conforms(QStringLiteral("video/")))
        return DroppedType::video;
    return DroppedType::none;
}

// A free name in the take's folder: prefix, "-", 8 hexadecimal digits, ".", extension.
QString freshName(const QString &folder, const QString &prefix, const QString &extension)
{
    // Gives names such as "clip-1A2B3C4D.mp4", drawing again while the name is taken. The name is
    // not reserved, so placeFile checks it once more.
    QString name;
    do {
        name = prefix + QLatin1Char('-') + json::uuidString(QUuid::createUuid()).left(8) + QLatin1Char('.') + extension;
    } while (QFileInfo::exists(folder + QLatin1Char('/') + name));
    return name;
}

// Where a file is written before it gets its name: hidden, in the same folder (one
// rename away), with the same extension (ffmpeg chooses its output by it).
QString partialPath(const QString &destination)
{
    // "clip-1A2B3C4D.mp4" becomes ".clip-1A2B3C4D.partial.mp4" in the same folder.
    const QFileInfo info(destination);
    return info.dir().filePath(
        QStringLiteral(".") + info.completeBaseName() + QStringLiteral(".partial.") + info.suffix());
}

void copyFile(const QString &source, const QString &destination)
{
    // QFile::copy refuses an existing destination, so a leftover partial file has to go first.
    QFile::remove(destination);
    QFile file(source);
    if (!file.copy(destination))
        throw library::LibraryError(library::LibraryError::Kind::copyFailed, source, file.errorString());
}

// Gives the partial file its name; the name was free when drawn and is never
// overwritten.
void placeFile(const QString &partial, const QString &destination)
{
    // QFile::rename does not overwrite either, so a name taken after the check still ends in the
    // error. The partial file is removed before the throw.
    if (QFileInfo::exists(destination) || !QFile::rename(partial, destination)) {
        QFile::remove(partial);
        throw library::LibraryError(
            library::LibraryError::Kind::copyFailed, destination, QStringLiteral("the file could not be named"));
    }
}

// The length of a prepared file; nothing when it is not finite or not above 0.
std::optional<double> preparedLength(const QString &path)
{
    // Measures the prepared file rather than the source, because a conversion can change the
    // length.
    const std::optional<media::MediaInfo> info = media::MediaProbe::probe(path);
    if (!info || !info->durationSeconds || !std::isfinite(*info->durationSeconds) || !(*info->durationSeconds > 0))
        return std::nullopt;
    return info->durationSeconds;
}

bool isCancelled(const std::exception_ptr &error)
{
    // An exception_ptr reveals its type only when rethrown. Errors other than MediaError count as
    // not cancelled, whatever they are.
    try {
        std::rethrow_exception(error);
    } catch (const media::MediaError &e) {
        return e.kind() == media::MediaError::Kind::Cancelled;
    } catch (...) {
        return false;
    }
}

// Brings a video or audio file into the take's folder at `destination` (through its
// partial name), then measures it: the in-process conversion, else ffmpeg when it is
// installed (its errors pass on unchanged), else an unchanged copy for the extensions
// of `copyable`. A prepared file of unreadable length is removed.
double prepareMedia(const QString &source, const QString &destination, bool video, const MediaImportTools &tools,
    const std::stop_token &stop)
{
    // The inner try picks the way to convert, and the outer one removes the partial file on each
    // path that throws, including a failed ffmpeg run or an unreadable result.
    const QString partial = partialPath(destination);
    QFile::remove(partial);
    try {
        try {
            if (video)
                tools.convertVideo(source, partial, stop);
            else
                tools.convertAudio(source, partial, stop);
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            // A cancelled conversion must not go on to ffmpeg or a plain copy. The bare throw
            // passes on the original error, since the handler inside isCancelled has already
            // ended.
            if (isCancelled(error))
                throw;
            // A conversion that failed midway may have left part of its output, which the next
            // attempt must not meet.
            QFile::remove(partial);
            // The same folder list is used to find ffmpeg and to run it, so the check and the run
            // search the same places.
            const QStringList folders = tools.ffmpegFolders();
            if (media::FFmpegTool::locate(QStringLiteral("ffmpeg"), folders)) {
                if (video)
                    media::FFmpegTool::transcodeToH264(source, partial, stop, folders);
                else
                    media::FFmpegTool::extractAudio(source, partial, stop, folders);
            } else {
                const QString extension = QFileInfo(source).suffix().toLower();
                static const QStringList audioCopies { QStringLiteral("m4a"), QStringLiteral("aac"),
                    QStringLiteral("mp3"), QStringLiteral("wav"), QStringLiteral("aiff"), QStringLiteral("aif") };
                // The extension is compared in lower case: "Talk.MP3" may be copied as it is,
                // while a ".mov" video ends in conversionFailed with the hint to install ffmpeg.
                const bool copyable = video ? extension == QLatin1String("mp4") : audioCopies.contains(extension);
                if (!copyable)
                    throw MediaImportError(
                        MediaImportErrorKind::conversionFailed, video ? kVideoMessage : kAudioMessage);
                copyFile(source, partial);
            }
        }
        // Measuring comes before naming, so a file of unreadable length does not reach its final
        // name.
        const std::optional<double> length = preparedLength(partial);
        if (!length)
            throw MediaImportError(MediaImportErrorKind::unreadable);
        placeFile(partial, destination);
        return *length;
    } catch (...) {
        QFile::remove(partial);
        throw;
    }
}

} // namespace

MediaImportError::MediaImportError(Kind kind, const QString &message)
    : KindedError(kind, messageOf(kind, message))
{
}

// What this throws decides the next step in prepareMedia: a cancellation ends the import, and
// other errors lead to ffmpeg or a plain copy.
void MediaImportTools::convertVideo(const QString &source, const QString &destination, std::stop_token stop) const
{
    media::convertVideoForTake(source, destination, std::move(stop));
}

void MediaImportTools::convertAudio(const QString &source, const QString &destination, std::stop_token stop) const
{
    media::convertAudioForTake(source, destination, std::move(stop));
}

// The folders prepareMedia searches for ffmpeg when the in-process conversion has failed.
QStringList MediaImportTools::ffmpegFolders() const
{
    return media::FFmpegTool::defaultFolders();
}

// Limits a drop to the existing timeline: if the longest of the three lengths is 30, a time of 42
// gives 30 and -3 gives 0.
double EditorState::importPlacementTime(double time, bool atPlayhead) const
{
    const double requested = atPlayhead ? m_currentTime : time;
    const double limit = std::max({ std::max(0.0, timelineDuration()), m_duration, m_trimEnd });
    // std::clamp would let NaN through, so a time that is not finite is placed at 0 before it gets
    // there.
    if (!std::isfinite(requested))
        return 0;
    return std::clamp(requested, 0.0, std::max(0.0, limit));
}

// Puts the video after the existing main clips. pushUndo comes before the list changes, and
// timelineDuration() is read after setClips so that the new clip can count towards the trim end.
void EditorState::appendImportedClip(const QString &sourceFile, double duration)
{
    if (!(duration > 0))
        return;
    pushUndo();
    QList<model::Clip> clips = m_clips;
    clips.append({ QUuid::createUuid(), sourceFile, 0, duration, 0 });
    setClips(clips);
    extendTrimEnd(timelineDuration());
}

// The parameters are taken by value because the coroutine uses them after it has been suspended.
// Failures reach the awaiting caller as exceptions, and the timeline is changed only after the
// file is in place.
QCoro::Task<ImportedMediaKind> EditorState::importMedia(QUrl url, double time, bool atPlayhead, std::stop_token stop)
{
    const QString source = url.isLocalFile() ? url.toLocalFile() : url.path();
    // The folder and tools are fetched before the first suspension: the state may be gone
    // afterwards, and the file belongs to the take that was open at the start.
    const QString folder = takeFolderPath(m_videoURL);
    const std::shared_ptr<const MediaImportTools> tools
        = m_services.mediaImport ? m_services.mediaImport : std::make_shared<const MediaImportTools>();
    // The QPointer turns null when the state is destroyed, and reloadFromDisk raises
    // m_takeGeneration. The pointer is tested first, so the generation is not read from a
    // destroyed state.
    QPointer<EditorState> self(this);
    const quint64 take = m_takeGeneration;
    auto current = [&] { return self && self->m_takeGeneration == take; };

    const QString displayName = QFileInfo(source).completeBaseName().trimmed();
    DroppedType type = typeByExtension(source);
    if (type == DroppedType::none) {
        auto probe = [source] { return media::MediaProbe::probe(source); };
        QCoro::Task<std::optional<media::MediaInfo>> probing = runOnWorker(std::move(probe));
        const std::optional<media::MediaInfo> info = co_await std::move(probing);
        // Tracks of a length: a still picture read as a one-frame stream has none.
        const bool timed = info && info->durationSeconds;
        // A file with both picture and sound counts as video, because video is tested first.
        if (timed && info->hasVideo)
            type = DroppedType::video;
        else if (timed && info->hasAudio)
            type = DroppedType::audio;
        else
            throw MediaImportError(MediaImportErrorKind::unsupported);
    }

    if (type == DroppedType::image) {
        QString extension = QFileInfo(source).suffix().toLower();
        if (extension.isEmpty())
            extension = QStringLiteral("png");
        const QString destination = folder + QLatin1Char('/') + freshName(folder, QStringLiteral("logo"), extension);
        // The worker gets copies of the two paths and does not touch the editor state. Pictures
        // are copied unchanged, without conversion.
        auto copy = [source, destination] {
            const QString partial = partialPath(destination);
            try {
                copyFile(source, partial);
                placeFile(partial, destination);
            } catch (...) {
                QFile::remove(partial);
                throw;
            }
        };
        QCoro::Task<void> copying = runOnWorker(std::move(copy));
        co_await std::move(copying);
        // The copy succeeded, so the kind is still reported, but the overlay belongs to a take
        // that is no longer open.
        if (!current())
            co_return ImportedMediaKind::logo;
        const double start = importPlacementTime(time, atPlayhead);
        const double end = std::max({ m_duration, timelineDuration(), m_trimEnd });
        // The logo lasts to the end of the timeline, at least 1 s. With an end of 30, a start of
        // 12 gives 18 s; a start of 29.5 gives 1 s, running to 30.5, which is why the trim end is
        // extended below.
        const double length = std::max(1.0, end - start);
        model::VideoOverlayClip logo;
        logo.id = QUuid::createUuid();
        logo.startTime = start;
        logo.sourceStart = 0;
        logo.duration = length;
        logo.url = QUrl::fromLocalFile(destination);
        // Fractions of the canvas: 0.78 + 0.16 leaves 0.06 on the far side, equal to the vertical
        // offset of 0.06.
        logo.normalizedFrame = QRectF(0.78, 0.06, 0.16, 0.10);
        logo.cornerRadius = 0;
        logo.volume = 0;
        logo.label = displayName.isEmpty() ? QStringLiteral("Logo") : displayName;
        logo.mediaKind = model::VideoOverlayClip::MediaKind::logo;
        pushUndo();
        QList<model::VideoOverlayClip> overlays = m_videoOverlays;
        overlays.append(logo);
        setVideoOverlays(overlays);
        selectVideoOverlay(logo.id);
        extendTrimEnd(start + length);
        co_return ImportedMediaKind::logo;
    }

    const bool video = type == DroppedType::video;
    // The extension is fixed by kind, whatever the source had, since the partial name inherits it
    // and ffmpeg picks its output format from it.
    const QString destination = folder + QLatin1Char('/')
        + freshName(folder, video ? QStringLiteral("clip") : QStringLiteral("audio"),
            video ? QStringLiteral("mp4") : QStringLiteral("m4a"));
    // The shared pointer is captured by value, so the tools outlive the worker's job even if the
    // state is destroyed meanwhile.
    auto prepare
        = [source, destination, video, tools, stop] { return prepareMedia(source, destination, video, *tools, stop); };
    QCoro::Task<double> preparing = runOnWorker(std::move(prepare));
    const double length = co_await std::move(preparing);
    if (!current())
        co_return video ? ImportedMediaKind::video : ImportedMediaKind::audio;
    if (video) {
        // A video goes to the end of the main clips; the requested time matters only for audio and
        // pictures. The clip stores the bare file name, not a path.
        appendImportedClip(QFileInfo(destination).fileName(), length);
        co_return ImportedMediaKind::video;
    }
    model::AudioClip clip;
    clip.id = QUuid::createUuid();
    // Worked out after the preparation, so with atPlayhead the clip lands where the playhead is
    // when the file is ready, not where it was when the import began.
    clip.startTime = importPlacementTime(time, atPlayhead);
    clip.sourceStart = 0;
    clip.duration = length;
    clip.url = QUrl::fromLocalFile(destination);
    clip.volume = 1.0f;
    clip.label = displayName.isEmpty() ? QStringLiteral("Audio") : displayName;
    addVoiceClip(clip);
    co_return ImportedMediaKind::audio;
}

} // namespace ombrix::editor
