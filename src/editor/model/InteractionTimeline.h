#pragma once

#include "library/CursorTelemetry.h"
#include "model/ClickAnnotation.h"
#include "model/Clip.h"
#include "model/CursorInteraction.h"

#include <QList>

#include <optional>

// Click marks and gestures derived from a take's pointer track, the reverse (a
// synthetic pointer track made from click marks, for recordings without a real
// pointer), and their mapping from source time onto the edited timeline. Pure
// functions over plain values; only the new identifiers are random.
namespace ombrix::editor {

// A press less than this long after the last kept press is a bounce and dropped.
inline constexpr double kClickDebounceSeconds = 0.3;
// A press lasting at least this long and travelling at least kSwipeMinimumDistance
// (fractions of the frame) is a swipe; one lasting kLongPressMinimumSeconds a long
// press; anything else a tap.
inline constexpr double kSwipeMinimumSeconds = 0.14;
inline constexpr double kSwipeMinimumDistance = 0.055;
inline constexpr double kLongPressMinimumSeconds = 0.45;
// Synthetic tracks: 30 samples per second, pressed within 0.08 s of a click.
inline constexpr int kSyntheticCursorSampleHz = 30;
inline constexpr double kSyntheticPressWindowSeconds = 0.08;

// One mark per press of the button (a pressed sample after a released one, or a
// pressed first sample) at the press's time and position, with a new id, an empty
// label, colour accent, enabled and no overrides; presses within 0.3 s of the last
// kept one are dropped. The sample rate is carried along but not used.
QList<model::ClickAnnotation> annotationsFromClicks(const QList<library::CursorTelemetryPoint> &points, int sampleHz);

// One gesture per run of pressed samples (a run still pressed at the end of the
// track ends with its last sample), from its first sample to the run's sample
// farthest from it (the earlier one on a tie), classed as swipe, long press or tap.
// Only those three kinds come from a track. The sample rate is not used.
QList<model::CursorInteraction> interactionsFromTelemetry(
    const QList<library::CursorTelemetryPoint> &points, int sampleHz);

// A 30 Hz pointer track that glides (smoothstep) from click to click, pressed within
// 0.08 s of every click, covering at least max(last click, duration, 1 s). Nothing
// when there are no click marks.
std::optional<library::CursorTelemetry> syntheticCursorTrack(
    const QList<model::ClickAnnotation> &annotations, double duration);

// The marks moved from source time onto the timeline through the clips: each goes to
// the first clip whose source range holds its time (both ends inclusive); marks in
// no clip (cut away) are left out. No clips: the marks unchanged.
QList<model::ClickAnnotation> timelineAnnotations(
    const QList<model::ClickAnnotation> &annotations, const QList<model::Clip> &clips);

// The gestures moved onto the timeline the same way, by their start (a start in no
// clip leaves the gesture out). An end in no clip becomes the mapped start plus the
// gesture's own length (at least 0.05 s); every mapped end lies at least 0.01 s
// after the mapped start. No clips: the gestures unchanged.
QList<model::CursorInteraction> timelineCursorInteractions(
    const QList<model::CursorInteraction> &interactions, const QList<model::Clip> &clips);

// The mark nearest to a source time within the tolerance (the earlier on a tie), or
// nothing.
std::optional<model::ClickAnnotation> annotationNear(
    const QList<model::ClickAnnotation> &annotations, double sourceTime, double tolerance);

} // namespace ombrix::editor
