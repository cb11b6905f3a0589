/*
 * Reads the editor's take into plain values and later expands them into per-frame camera and
 * pointer tracks. readSnapshotInputs() is the only function here that touches the editor; the
 * sampling functions work from its result alone. Both tracks take their times from the same trim
 * start and index, so equal indexes mean equal timeline times.
 */
#include "export/ExportSnapshot.h"

#include "editor/model/CursorTrackLookup.h"
#include "editor/state/EditorState.h"
#include "editor/state/SnapshotSettings.h"
#include "render/ExportError.h"

namespace ombrix::exporting {

model::MacWindowChromeStyle resolveChromeStyle(model::MacWindowChromeStyle style, app::Appearance appearance)
{
    if (style != model::MacWindowChromeStyle::automatic)
        return style;
    return appearance == app::Appearance::Dark ? model::MacWindowChromeStyle::dark : model::MacWindowChromeStyle::light;
}

SnapshotInputs readSnapshotInputs(
    const editor::EditorState &state, const std::optional<QUrl> &voiceoverAudio, app::Appearance appearance)
{
    SnapshotInputs inputs;
    render::SceneRenderSnapshot &snapshot = inputs.snapshot;
    render::copyTakeSettings(state, resolveChromeStyle(model::MacWindowChromeStyle::automatic, appearance), snapshot);
    snapshot.videoURL = state.videoURL();
    // Drops the file name and keeps the trailing slash: "/takes/a/video.mp4" becomes "/takes/a/".
    snapshot.clipBaseDirectory = state.videoURL().adjusted(QUrl::RemoveFilename);
    snapshot.videoSize = state.videoSize();
    snapshot.cursorTrackURL = state.cursorTrackURL();
    snapshot.drawsSyntheticCursor = state.drawsSyntheticCursor();
    snapshot.aiVoiceoverURL = voiceoverAudio;
    inputs.camera = state.zoomCameraInputs();
    // Must follow copyTakeSettings(), which fills the snapshot's settings. Sharing one clip list
    // keeps the camera and the pointer on the same edit.
    inputs.camera.clips = snapshot.clips;
    return inputs;
}

QList<render::CameraSample> sampleZoomCamera(int lo, int hi, const SnapshotInputs &inputs)
{
    QList<render::CameraSample> samples;
    if (hi < lo)
        return samples;
    // Both ends are included, so 0 to 600 reserves 601. Widening `hi` first keeps the arithmetic
    // out of int.
    samples.reserve(qsizetype(hi) - lo + 1);
    const double trimStart = inputs.snapshot.trimStart;
    // Without zoom regions every sample is the neutral camera, so the lookup per sample is
    // skipped.
    const bool neutral = inputs.camera.zoomRegions.isEmpty();
    for (int i = lo; i <= hi; ++i) {
        const double t = render::snapshotSampleTime(trimStart, i);
        const editor::ZoomCamera camera
            = neutral ? editor::ZoomCamera::neutral() : editor::zoomCamera(inputs.camera, t);
        samples.append({ t, camera.scale, camera.focusX, camera.focusY });
    }
    return samples;
}

QList<render::CursorSample> sampleCursor(int lo, int hi, const SnapshotInputs &inputs)
{
    QList<render::CursorSample> samples;
    const QList<library::CursorTelemetryPoint> &points = inputs.camera.cursorPoints;
    if (hi < lo || points.isEmpty())
        return samples;
    samples.reserve(qsizetype(hi) - lo + 1);
    const QList<model::Clip> &clips = inputs.snapshot.clips;
    const double trimStart = inputs.snapshot.trimStart;
    for (int i = lo; i <= hi; ++i) {
        const double t = render::snapshotSampleTime(trimStart, i);
        double source = t;
        if (!clips.isEmpty()) {
            const std::optional<double> mapped = editor::sourceTime(clips, t);
            // A skipped time leaves no placeholder, so this track can be shorter than the
            // camera's; match the two by time, not by position in the list.
            if (!mapped)
                continue;
            source = *mapped;
        }
        const std::optional<QPointF> position = editor::cursorPosition(points, source);
        if (!position)
            continue;
        samples.append({ t, position->x(), position->y() });
    }
    return samples;
}

render::SceneRenderSnapshot sampleSnapshot(const SnapshotInputs &inputs)
{
    // The last index is itself sampled: ten minutes give 36,000, hence 36,001 camera samples.
    const std::optional<int> last = render::snapshotSampleLastIndex(inputs.snapshot.trimStart, inputs.snapshot.trimEnd);
    if (!last)
        throw ExportError(ExportError::Kind::emptyTimeline);
    // Works on a copy, so the inputs stay unchanged and can be sampled again.
    render::SceneRenderSnapshot snapshot = inputs.snapshot;
    snapshot.cameraSamples = sampleZoomCamera(0, *last, inputs);
    snapshot.cursorSamples = sampleCursor(0, *last, inputs);
    return snapshot;
}

} // namespace ombrix::exporting
