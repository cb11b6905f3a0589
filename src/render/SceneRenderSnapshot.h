#pragma once

#include "editor/model/TakeSettings.h"
#include "editor/model/ZoomCamera.h"
#include "editor/model/ZoomRegion.h"
#include "model/AudioClip.h"
#include "model/BackgroundStyle.h"
#include "model/CaptionSegment.h"
#include "model/ClickAnnotation.h"
#include "model/Clip.h"
#include "model/CursorClickAnimationStyle.h"
#include "model/CursorInteraction.h"
#include "model/CursorRingStyle.h"
#include "model/CursorStyleOverride.h"
#include "model/CursorVisualStyle.h"
#include "model/MacWindowChromeStyle.h"
#include "model/MuteRegion.h"
#include "model/SpeedRamp.h"
#include "model/VideoOverlayClip.h"

#include <QColor>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QUrl>

#include <optional>
#include <utility>

namespace ombrix::render {

// The zoom camera at one timeline time: zoom factor and focus point (fractions of
// the recording, 0.5/0.5 being the centre).
struct CameraSample {
    double t = 0;
    double scale = 1;
    double focusX = 0.5;
    double focusY = 0.5;

    friend bool operator==(const CameraSample &, const CameraSample &) = default;
};

// The pointer at one timeline time, in fractions of the captured frame (y from the
// top).
struct CursorSample {
    double t = 0;
    double x = 0;
    double y = 0;

    friend bool operator==(const CursorSample &, const CursorSample &) = default;
};

// The sample tracks of a snapshot lie on one grid of timeline times: trimStart +
// i/60 for i = 0...n.
inline constexpr int kSnapshotSampleRate = 60;

// n for a trimmed range: max(1, ceil(max(0, trimEnd - trimStart) * 60)), so a range
// of zero or negative length still has the two points trimStart and trimStart +
// 1/60. Nothing when a trim is not a finite number or n does not fit an int (a range
// no take can have); such a range must be refused before anything is sampled.
std::optional<int> snapshotSampleLastIndex(double trimStart, double trimEnd);

// The timeline time of grid point `index`.
inline double snapshotSampleTime(double trimStart, int index)
{
    return trimStart + double(index) / kSnapshotSampleRate;
}

// The pointer at timeline time t from an ascending sample track: the first sample's
// position at or before its time, the last's at or after its time, else the linear
// interpolation between the two samples around t (a gap under 1 ms counts as 1 ms,
// the fraction kept within 0...1 so nothing overshoots). Nothing without samples.
std::optional<QPointF> sampleCursorPosition(const QList<CursorSample> &samples, double t);

// The immutable render input of one export: everything the renderer, the audio
// mixers and the render caches need to know about one edited take, copied out of the
// editor state when the export was asked for. Later edits never reach it.
//
// A plain value: its lists are implicitly shared, it owns no resources (its URLs name
// files where the editor keeps them) and nothing mutates it after it is built, so any
// number of render threads may read one copy at the same time.
//
// Time bases: trims, zoom regions, clips' timeline positions, overrides, ramps,
// overlays, voice clips, mutes, captions and both sample tracks are timeline time;
// click marks and gestures are the recording's own time, as the editor stores them
// (the timeline*() accessors map them).
//
// Invariants the builder guarantees and the evaluations rely on:
// - both sample tracks lie on the grid of snapshotSampleLastIndex(); `cameraSamples`
//   holds every grid point, `cursorSamples` those inside a clip for which the take
//   has a pointer position (none without a pointer track);
// - `chromeStyle` is never automatic; `recordingFrame` is absent when `background`
//   is none; `cursorIconSymbol` is an accepted symbol and `cursorRingStyleName` is
//   present;
// - voice clip volumes (the voice track's gain folded in) and
//   `cursorClickSoundVolume` lie in 0...2;
// - `videoOverlays` are in lane order (stable); every other list is the editor's, in
//   the editor's order.
struct SceneRenderSnapshot {
    QUrl videoURL; // the take's main recording
    QUrl clipBaseDirectory; // the take's folder; clips' sourceFile names lie in it
    QSizeF videoSize = QSizeF(1920, 1080);
    std::optional<QUrl> cursorTrackURL;
    bool drawsSyntheticCursor = false;
    std::optional<QUrl> aiVoiceoverURL;
    QList<CursorSample> cursorSamples;
    QList<CameraSample> cameraSamples;

    // The take's settings that render as they stand, generated from the table of
    // TakeSettings.h (rows marked `render`): clips (empty: the whole recording plays
    // as one clip), trims, background, canvas layout (recordingFrame in fractions of
    // the canvas, cropRect of the recording), zooms, click marks and gestures
    // (source time), the cursor look, overrides, motion blur and click sounds,
    // mutes, ramps, captions, volumes and music.
    OMBRIX_TAKE_SETTINGS(OMBRIX_SETTING_MEMBER_RENDER)

    // The take's settings in the form the renderer takes them (rows marked
    // `derived`; formed by the rules of SnapshotSettings.h).
    model::MacWindowChromeStyle chromeStyle = model::MacWindowChromeStyle::light; // resolved, never automatic
    std::optional<QString> cursorRingStyleName; // preset name of the ring
    QColor cursorRingColor = model::CursorRingStyle::amber().color;
    double cursorRingSize = model::CursorRingStyle::amber().size;
    QList<model::AudioClip> voiceClips; // the voice track's gain folded into each volume
    QList<model::VideoOverlayClip> videoOverlays; // in lane order

    // --- Evaluations at a timeline time t (pure; read only the snapshot) -------------

    // With camera samples, the sampled camera: the first sample at or before its
    // time, the last at or after its time, else interpolated between the neighbours
    // (a gap under 1 ms counts as 1 ms). Without samples, from the zoom regions: the
    // first region in list order whose eased window holds t decides alone, eased by
    // its weight; the neutral camera when none does.
    editor::ZoomCamera zoomCamera(double t) const;
    // How present a zoom is, 0...1: the largest weight of any region at t. Never
    // reads the camera samples.
    double zoomAmount(double t) const;
    // The style and icon symbol of the last override covering t, else the take's.
    std::pair<model::CursorVisualStyle, QString> effectiveCursorStyle(double t) const;
    // The ring of the last override covering t when its ring name is a preset; the
    // take's ring in every other case (also when an earlier covering override names
    // a preset).
    model::CursorRingStyle cursorRing(double t) const;
    // The symbol of the gesture in progress at t ("hand.draw.fill" for a long press or
    // swipe, "character.cursor.ibeam" for typing, taps passed over), looked up among
    // the gestures placed on the timeline through the clips.
    std::optional<QString> cursorInteractionSymbol(double t) const;
    // The strength of the motion trail, 0...1: 0 unless motion blur is on and the
    // style at t is ring or icon; otherwise the path length of the pointer through
    // t, t - 1/60, ..., t - 4/60 over 0.08, capped at 1. 0 without pointer samples.
    double cursorMotionBlurAmount(double t) const;

    // --- Derived values ----------------------------------------------------------------

    // The take's own look: base style, icon symbol and ring.
    model::CursorLook baseCursorLook() const;
    // The pixel size an export without a background keeps: the video size, scaled by
    // the crop when the crop has a positive width and height. Nothing when the
    // snapshot has a background (the export then uses the preset or aspect canvas).
    std::optional<QSizeF> sourceSizeWithoutBackground() const;
    // The click marks and gestures moved onto the timeline through the clips (those
    // in no clip left out); unchanged without clips. What the drawing stages compare
    // with frame times.
    QList<model::ClickAnnotation> timelineAnnotations() const;
    QList<model::CursorInteraction> timelineCursorInteractions() const;

    friend bool operator==(const SceneRenderSnapshot &, const SceneRenderSnapshot &) = default;
};

} // namespace ombrix::render
