/*
 * Gives a take its own background image and edits its speed ramps. The image is decoded and copied
 * on a worker, and the state changes only after the await, if it still exists and shows the same
 * recording. A new ramp is cut to the free room around the playhead, and the list is kept sorted
 * by start. The edits check first, then store an undo step, then change, so a refused edit leaves
 * no empty step.
 */
#include "editor/model/EditorSidecar.h"
#include "editor/state/EditorState.h"
#include "foundation/Async.h"
#include "foundation/Json.h"
#include "library/LibraryError.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMimeDatabase>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace ombrix::editor {

namespace {

// The picked file's extension, trimmed and lower-cased, when it names an image type;
// otherwise "png".
QString backgroundImageExtension(const QString &path)
{
    const QString extension = QFileInfo(path).suffix().trimmed().toLower();
    if (extension.isEmpty())
        return QStringLiteral("png");
    // Matches by name alone, so the file is not opened here: "jpg" is kept, "txt" becomes "png".
    // The copy is not converted, whatever extension it gets.
    const QMimeType type
        = QMimeDatabase().mimeTypeForFile(QStringLiteral("image.") + extension, QMimeDatabase::MatchExtension);
    return type.name().startsWith(QLatin1String("image/")) ? extension : QStringLiteral("png");
}

} // namespace

QCoro::Task<QUrl> EditorState::setCustomBackgroundImage(QUrl url)
{
    const QString source = url.isLocalFile() ? url.toLocalFile() : url.path();
    // A fresh id gives each image its own name. QFile::copy does not overwrite, so a fixed name
    // would fail the second time.
    const QString destination = takeFolderPath(m_videoURL) + QStringLiteral("/background-")
        + json::uuidString(QUuid::createUuid()) + QLatin1Char('.') + backgroundImageExtension(source);
    // Both are taken before the await, since the state may be gone when the coroutine resumes.
    QPointer<EditorState> self(this);
    const QUuid take = m_recordingID;
    // Named locals, never temporaries inside the co_await (GCC 12 destroys those twice).
    auto copy = [source, destination] {
        // Only a file that decodes as an image (within the reader's allocation limit)
        // becomes a background.
        QImageReader reader(source);
        // Decodes the whole image, not just its header. The error thrown here reaches the caller
        // through the co_await.
        if (reader.read().isNull())
            throw library::LibraryError(library::LibraryError::Kind::copyFailed, source, reader.errorString());
        QFile file(source);
        if (!file.copy(destination))
            throw library::LibraryError(library::LibraryError::Kind::copyFailed, source, file.errorString());
    };
    QCoro::Task<void> copying = runOnWorker(std::move(copy));
    co_await std::move(copying);
    const QUrl copied = QUrl::fromLocalFile(destination);
    // A state gone, or showing another take by now, takes nothing.
    if (!self || m_recordingID != take)
        co_return copied;
    pushUndo();
    setCustomBackgroundURL(copied);
    setBackground(model::BackgroundStyle::customImage);
    co_return copied;
}

void EditorState::clearCustomBackground()
{
    if (!m_customBackgroundURL && m_background != model::BackgroundStyle::customImage)
        return;
    pushUndo();
    setCustomBackgroundURL(std::nullopt);
    // Another style in use stays; only the custom image needs a replacement.
    if (m_background == model::BackgroundStyle::customImage)
        setBackground(model::BackgroundStyle::bone);
}

void EditorState::addSpeedRampAtPlayhead(double duration, double speed)
{
    const double start = std::max(m_trimStart, m_currentTime);
    double end = std::min(start + duration, m_trimEnd);
    // The negation refuses NaN as well.
    if (!(end - start >= kMinimumSpeedRampLength))
        return;
    for (const model::SpeedRamp &ramp : m_speedRamps) {
        // The end is exclusive: with a ramp from 2 to 4, a start at 3.9 is refused and one at 4 is
        // allowed.
        if (ramp.start <= start && start < ramp.end)
            return;
    }
    // The new ramp stops where the next one begins.
    for (const model::SpeedRamp &ramp : m_speedRamps) {
        // Works in any list order, as each hit lowers the end: from 3 to 8, ramps starting at 6
        // and 5 leave 3 to 5.
        if (start <= ramp.start && ramp.start < end)
            end = ramp.start;
    }
    // Checked again because the cut may have left too little.
    if (!(end - start >= kMinimumSpeedRampLength))
        return;
    pushUndo();
    // NaN is handled apart because it would pass through std::min and std::max here unchanged. A
    // speed of 0 becomes 0.1.
    const double kept
        = std::isnan(speed) ? kMaximumSpeedRampSpeed : std::max(std::min(speed, kMaximumSpeedRampSpeed), 0.1);
    const model::SpeedRamp ramp { QUuid::createUuid(), start, end, kept };
    QList<model::SpeedRamp> ramps = m_speedRamps;
    ramps.append(ramp);
    setSpeedRamps(sortedSpeedRamps(ramps));
    setSelectedSpeedRampID(ramp.id);
}

void EditorState::deleteSpeedRamp(const QUuid &id)
{
    const auto matches = [&id](const model::SpeedRamp &ramp) { return ramp.id == id; };
    if (std::none_of(m_speedRamps.cbegin(), m_speedRamps.cend(), matches))
        return;
    pushUndo();
    QList<model::SpeedRamp> ramps = m_speedRamps;
    ramps.removeIf(matches);
    setSpeedRamps(ramps);
    if (m_selectedSpeedRampID == id)
        setSelectedSpeedRampID(std::nullopt);
}

// Sorts its own copy; ramps with equal starts keep their order.
QList<model::SpeedRamp> EditorState::sortedSpeedRamps(QList<model::SpeedRamp> ramps)
{
    std::stable_sort(ramps.begin(), ramps.end(),
        [](const model::SpeedRamp &a, const model::SpeedRamp &b) { return a.start < b.start; });
    return ramps;
}

} // namespace ombrix::editor
