/*
 * Puts a take's microphone and camera recordings on the timeline, then corrects their lengths and
 * the take's own once the media files have been measured. The metadata gives provisional lengths
 * at once. Measuring goes through inBackground, whose first function works only on captured copies
 * and whose second writes the result into the state. The main clips are fitted to the video's own
 * length first, and everything is then clamped to the shortest measured file, unless saved edits
 * were applied to the take.
 */
#include "editor/model/EditorSidecar.h"
#include "editor/state/EditorBackground_p.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace ombrix::editor {

namespace {

const QString kMicrophoneFileName = QStringLiteral("mic.m4a");
const QString kCameraFileName = QStringLiteral("webcam.mp4");

// A measured length in seconds, or 0 when there is none.
double measuredSeconds(const model::SourceDurationProbe &probe, const QString &path)
{
    // An absent, infinite, NaN, zero or negative length all become 0, so callers need just one
    // test, "above 0".
    const std::optional<double> seconds = probe(path);
    return seconds && std::isfinite(*seconds) && *seconds > 0 ? *seconds : 0.0;
}

// The face camera's corner radius from the recorded one: a fraction of the 220-point
// maximum when given as one, 999 (fully round) from 999 up, 16 when absent.
double overlayCornerRadius(const std::optional<double> &recorded)
{
    // Worked values: 0.5 gives 110, 1 gives 220, 1.5 stays 1.5, 500 is cut to 220, and 999 stays
    // 999 because it is tested before the clamp.
    if (!recorded)
        return 16;
    const double r = *recorded;
    if (r >= 999)
        return 999;
    const double scaled = r > 0 && r <= 1 ? r * 220 : r;
    // NaN fails every comparison above and would pass through std::clamp unchanged, so it is
    // turned into 0 here. Negative radii end at 0 through the clamp.
    return std::isnan(scaled) ? 0.0 : std::clamp(scaled, 0.0, 220.0);
}

// Lane clips that run more than 0.05 s past `length` end there (at least 0.05 s
// long). True when one changed.
template <typename LaneClip> bool endWithin(QList<LaneClip> &clips, double length)
{
    bool changed = false;
    for (LaneClip &clip : clips) {
        // With a length of 10, a clip from 2 lasting 9 ends at 11 and is cut to 8, while one
        // ending at 10.04 is left alone. The start does not move: a clip starting at 12 stays
        // there and lasts 0.05.
        if (clip.startTime + clip.duration > length + 0.05) {
            clip.duration = std::max(length - clip.startTime, 0.05);
            changed = true;
        }
    }
    return changed;
}

} // namespace

void EditorState::addDefaultMediaClips(double duration, const library::RecordingMeta &meta)
{
    // Both clips are added at once with lengths from the metadata, so the take is usable before
    // the files are measured. A clip is added only when the metadata names the recording and its
    // file exists.
    const QString folder = takeFolderPath(m_videoURL);
    const model::SourceDurationProbe probe
        = m_services.mediaDuration ? m_services.mediaDuration : model::defaultSourceDurationProbe();

    const QString micPath = folder + QLatin1Char('/') + kMicrophoneFileName;
    if (meta.hasMicrophone && QFileInfo::exists(micPath)) {
        model::AudioClip clip;
        clip.id = QUuid::createUuid();
        clip.startTime = 0;
        clip.sourceStart = 0;
        // 12500 ms gives 12.5 s; a recorded length of 0 still gives a clip of 0.1 s.
        clip.duration = std::max(static_cast<double>(meta.durationMs) / 1000.0, 0.1);
        clip.url = QUrl::fromLocalFile(micPath);
        clip.volume = 1.0f;
        clip.label = QStringLiteral("Mic");
        QList<model::AudioClip> clips = m_voiceClips;
        clips.append(clip);
        setVoiceClips(clips);
        // The result function finds the clip by id, not by position, because the list may have
        // changed while the file was measured. If the clip is gone, the measurement is dropped.
        inBackground([probe, micPath] { return measuredSeconds(probe, micPath); },
            [this, id = clip.id](double seconds) {
                if (!(seconds > 0))
                    return;
                QList<model::AudioClip> measured = m_voiceClips;
                for (model::AudioClip &c : measured) {
                    if (c.id == id) {
                        // The measured length replaces the provisional one in both directions.
                        // clampToMeasuredLength is what later cuts the clip to the take.
                        c.duration = seconds;
                        setVoiceClips(measured);
                        return;
                    }
                }
            });
    }

    const QString cameraPath = folder + QLatin1Char('/') + kCameraFileName;
    if (meta.hasWebcam && QFileInfo::exists(cameraPath)) {
        // Serves twice: as the provisional length, at least 1 s, and as the upper limit for the
        // measured one.
        const double initial = std::max(duration, 1.0);
        const model::VideoOverlayClip overlay = model::VideoOverlayClip::make(QUuid::createUuid(), 0, initial, 0,
            QUrl::fromLocalFile(cameraPath), meta.facePIPNormalizedFrame.value_or(QRectF(0.7, 0.66, 0.24, 0.24)),
            overlayCornerRadius(meta.facePIPCornerRadius), 1.0f, QStringLiteral("Face"),
            model::VideoOverlayClip::MediaKind::video, true, 0, std::nullopt,
            model::VideoOverlayClip::BorderStyle::thinWhite(), 0, 0, false);
        QList<model::VideoOverlayClip> overlays = m_videoOverlays;
        overlays.append(overlay);
        setVideoOverlays(overlays);
        // A camera file longer than the take plays its end, in step with the screen.
        inBackground([probe, cameraPath] { return measuredSeconds(probe, cameraPath); },
            [this, id = overlay.id, initial](double seconds) {
                if (!(seconds > 0))
                    return;
                QList<model::VideoOverlayClip> measured = m_videoOverlays;
                for (model::VideoOverlayClip &o : measured) {
                    if (o.id == id) {
                        // With a limit of 10 s, a camera file of 12.4 s plays 10 s from 2.4 on;
                        // one of 8 s plays all 8 s from 0.
                        o.duration = std::min(seconds, initial);
                        o.sourceStart = std::max(seconds - o.duration, 0.0);
                        setVideoOverlays(measured);
                        return;
                    }
                }
            });
    }
}

// Measures the video, microphone and camera files in one background job and applies the results
// together. A file that gives no length is left out of the comparison: a metadata length of 10, a
// video of 9.8, an unmeasurable microphone and a camera of 9.5 give 9.5.
void EditorState::probeMediaDurations(double duration, const library::RecordingMeta &meta)
{
    const QString folder = takeFolderPath(m_videoURL);
    const model::SourceDurationProbe probe
        = m_services.mediaDuration ? m_services.mediaDuration : model::defaultSourceDurationProbe();
    const QString videoPath = m_videoURL.toLocalFile();
    const QString fileName = m_videoURL.fileName();
    const std::optional<QString> micPath
        = meta.hasMicrophone ? std::optional<QString>(folder + QLatin1Char('/') + kMicrophoneFileName) : std::nullopt;
    const std::optional<QString> cameraPath
        = meta.hasWebcam ? std::optional<QString>(folder + QLatin1Char('/') + kCameraFileName) : std::nullopt;

    // The video's length is kept apart from the shortest one because main clips must not read past
    // the video itself, even in a take whose saved edits rule out the general clamp.
    struct Measured {
        double video = 0;
        double shortest = 0;
    };
    inBackground(
        [probe, duration, videoPath, micPath, cameraPath] {
            Measured m;
            m.video = measuredSeconds(probe, videoPath);
            // A measurement can only shorten the length the metadata gave.
            m.shortest = m.video > 0 && m.video < duration ? m.video : duration;
            for (const std::optional<QString> &side : { micPath, cameraPath }) {
                if (!side)
                    continue;
                const double seconds = measuredSeconds(probe, *side);
                if (seconds > 0 && seconds < m.shortest)
                    m.shortest = seconds;
            }
            return m;
        },
        [this, fileName](Measured m) {
            // This step runs for takes with saved edits too; the clamp after it returns early for
            // them. The 0.1 floor keeps the clamp from being given a length of 0.
            if (m.video > 0)
                fitMainClipsToVideoLength(fileName, m.video);
            clampToMeasuredLength(std::max(m.shortest, 0.1), fileName);
        });
}

// Keeps the clips that play the take's own video inside that file; clips of other source files are
// skipped.
void EditorState::fitMainClipsToVideoLength(const QString &fileName, double seconds)
{
    // The floor keeps "length - 0.05" below from falling under 0.
    const double length = std::max(seconds, 0.05);
    QList<model::Clip> clips = m_clips;
    bool changed = false;
    for (model::Clip &clip : clips) {
        if (clip.sourceFile != fileName)
            continue;
        // A sourceEnd of 0 is the placeholder loadTake gives the first clip, and it becomes the
        // real length here. For a 9.8 s video, an end of 10 also becomes 9.8.
        if (clip.sourceEnd <= 0 || clip.sourceEnd > length) {
            clip.sourceEnd = length;
            changed = true;
        }
        if (clip.sourceStart > length) {
            clip.sourceStart = length - 0.05;
            changed = true;
        }
    }
    if (changed)
        setClips(clips);
}

void EditorState::clampToMeasuredLength(double length, const QString &fileName)
{
    // A take with saved edits keeps its trims, lengths and zooms.
    if (m_sidecarApplied)
        return;
    // The length is in seconds. A duration of 10.03 against a measured 10 lies within the slack
    // and is kept, but the trim end has no slack and is set to 10.
    const double m = length;
    const double slack = m + 0.05;
    if (m_duration > slack)
        setDuration(m);
    // A trim end of 0 or less counts as not set and takes the measured length.
    if (m_trimEnd <= 0 || m_trimEnd > m)
        setTrimEnd(m);
    // For a length of 10, a trim start of 12 becomes 9.9, which leaves 0.1 s before the end.
    if (m_trimStart > m)
        setTrimStart(std::max(m - 0.1, 0.0));

    QList<model::Clip> clips = m_clips;
    bool clipsChanged = false;
    for (model::Clip &clip : clips) {
        if (clip.sourceFile == fileName && (clip.sourceEnd <= 0 || clip.sourceEnd > m)) {
            clip.sourceEnd = m;
            clipsChanged = true;
        }
    }
    if (clipsChanged)
        setClips(clips);

    QList<model::AudioClip> voices = m_voiceClips;
    if (endWithin(voices, m))
        setVoiceClips(voices);
    QList<model::VideoOverlayClip> overlays = m_videoOverlays;
    if (endWithin(overlays, m))
        setVideoOverlays(overlays);

    // A zoom starting at or after the end collapses to zero length and is dropped, and one
    // crossing the end is cut. For a length of 10, 8 to 12 becomes 8 to 10, while 9.95 to 12
    // leaves 0.05 s, under the 0.1 minimum, and is dropped.
    QList<ZoomRegion> zooms;
    zooms.reserve(m_zoomRegions.size());
    for (ZoomRegion zoom : std::as_const(m_zoomRegions)) {
        if (zoom.start >= m)
            zoom.end = zoom.start;
        else if (zoom.end > m)
            zoom.end = m;
        if (!(zoom.end - zoom.start < 0.1))
            zooms.append(zoom);
    }
    setZoomRegions(zooms);
}

} // namespace ombrix::editor
